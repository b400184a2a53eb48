// What the trace writers check before they write a document as text.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <string>

namespace tolvarine::traces_detail {

/// True when every text and key of the document is valid UTF-8; the encoder would otherwise write
/// replacement characters in their place without a word.
inline bool holdsOnlyUtf8(const Json& value) {
    if (value.is_string()) return isValidUtf8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!isValidUtf8(it.key()) || !holdsOnlyUtf8(it.value())) return false;
        }
        return true;
    }
    if (value.is_array()) {
        return std::all_of(value.begin(), value.end(), [](const Json& element) { return holdsOnlyUtf8(element); });
    }
    return true;
}

}  // namespace tolvarine::traces_detail
