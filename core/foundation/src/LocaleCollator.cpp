/*
 * Orders UTF-8 strings by the rules of a locale through an ICU collator built once in the
 * constructor. When no collator could be made, or a comparison fails, compare falls back to plain
 * byte order, so callers get an answer without handling errors.
 */
#include "foundation/LocaleCollator.hpp"

#include "foundation/Text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <string>

namespace tolvarine {

// The destructor and the moves are defaulted below this definition, because deleting a Collation
// needs the complete type.
struct LocaleCollator::Collation {
    std::unique_ptr<icu::Collator> collator;
};

namespace {

// Returns null on failure, which compare takes as the sign to use byte order.
std::unique_ptr<icu::Collator> makeCollator(LocaleCollator::Options options) {
    icu::Locale locale = options.rootLocale ? icu::Locale::getRoot() : icu::Locale::getDefault();
    // ICU maps the C locale to one with the POSIX variant, which sorts by character code; the root
    // locale gives language-neutral order instead.
    if (locale.isBogus() || std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return nullptr;
    // Case is a tertiary difference; comparing up to the secondary level keeps accents significant.
    if (options.ignoreCase) collator->setStrength(icu::Collator::SECONDARY);
    // Digit runs compare by value, so "file2" comes before "file10".
    if (options.numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

int byteOrder(std::string_view left, std::string_view right) {
    const int result = left.compare(right);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

}  // namespace

LocaleCollator::LocaleCollator(Options options)
    : m_options(options), m_collation(std::make_unique<Collation>(Collation{makeCollator(options)})) {}

LocaleCollator::~LocaleCollator() = default;
LocaleCollator::LocaleCollator(LocaleCollator&&) noexcept = default;
LocaleCollator& LocaleCollator::operator=(LocaleCollator&&) noexcept = default;

// Returns exactly -1, 0 or 1 on both paths. The first check also covers a moved-from object, whose
// m_collation is empty.
int LocaleCollator::compare(std::string_view left, std::string_view right) const {
    if (m_collation && m_collation->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const auto result = m_collation->collator->compareUTF8(icu::StringPiece(left.data(), left.size()),
                                                               icu::StringPiece(right.data(), right.size()), status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // Byte order does not honour the numeric option: here "file10" comes before "file2".
    if (m_options.ignoreCase) return byteOrder(lowercased(left), lowercased(right));
    return byteOrder(left, right);
}

}  // namespace tolvarine
