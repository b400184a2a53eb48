// Orders texts the way the user's locale lists them, as pickers and file browsers do.
#pragma once

#include <memory>
#include <string_view>

namespace tolvarine {

class LocaleCollator {
public:
    struct Options {
        /// Texts that differ only in letter case compare equal (accents still count).
        bool ignoreCase = false;
        /// Runs of digits compare by their value, so "file2" comes before "file10".
        bool numeric = false;
        /// Collates by the root locale whatever the user's locale, so an order that decides what a
        /// recorded result holds is the same on every machine.
        bool rootLocale = false;
    };

    /// The collation of the current locale. The POSIX locale's own collation is plain code-point order,
    /// which no user reads as alphabetical, so the root collation stands in for it.
    explicit LocaleCollator(Options options);
    LocaleCollator() : LocaleCollator(Options{}) {}
    ~LocaleCollator();
    LocaleCollator(LocaleCollator&&) noexcept;
    LocaleCollator& operator=(LocaleCollator&&) noexcept;

    /// Negative, zero or positive as `left` sorts before, with or after `right`. Never fails: without a
    /// usable collation it compares the bytes (of the lower-cased texts when case is ignored).
    int compare(std::string_view left, std::string_view right) const;

private:
    // Keeps the ICU headers out of every user of the header.
    struct Collation;
    Options m_options;
    std::unique_ptr<Collation> m_collation;
};

}  // namespace tolvarine
