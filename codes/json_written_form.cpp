// SPDX-License-Identifier: GPL-3.0-or-later
// Without recursion, so that no nesting depth can exhaust the stack.
#include "codes/json_written_form.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

void appendUnicodeEscape(std::string& out, std::uint32_t codeUnit)
{
    static const char hexDigits[] = "0123456789abcdef";
    out += "\\u";
    out += hexDigits[(codeUnit >> 12) & 0xF];
    out += hexDigits[(codeUnit >> 8) & 0xF];
    out += hexDigits[(codeUnit >> 4) & 0xF];
    out += hexDigits[codeUnit & 0xF];
}

void appendCodePoint(std::string& out, std::uint32_t codePoint)
{
    switch (codePoint) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default:
            break;
    }
    if (codePoint >= 0x20 && codePoint <= 0x7E) {
        out += static_cast<char>(codePoint);
    } else if (codePoint > 0xFFFF) {
        const std::uint32_t offset = codePoint - 0x10000;
        appendUnicodeEscape(out, 0xD800 + (offset >> 10));
        appendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF));
    } else {
        appendUnicodeEscape(out, codePoint);
    }
}

[[noreturn]] void throwInvalidUtf8()
{
    throw std::invalid_argument("a text in the JSON value is not valid UTF-8");
}

// Decodes at `text[pos]` and advances `pos`; rejects truncated, overlong and surrogate
// sequences and values beyond U+10FFFF.
std::uint32_t decodeUtf8(const std::string& text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    std::uint32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        throwInvalidUtf8();
    }
    if (text.size() - pos < length)
        throwInvalidUtf8();
    for (std::size_t i = 1; i < length; ++i) {
        const auto continuation = static_cast<unsigned char>(text[pos + i]);
        if ((continuation & 0xC0) != 0x80)
            throwInvalidUtf8();
        codePoint = (codePoint << 6) | (continuation & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF
        || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        throwInvalidUtf8();
    pos += length;
    return codePoint;
}

void appendString(std::string& out, const std::string& text)
{
    out += '"';
    for (std::size_t pos = 0; pos < text.size();)
        appendCodePoint(out, decodeUtf8(text, pos));
    out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value)
{
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

// Python's repr: shortest digits; fixed for exponents -4 to 15 ("1.0"), else "1e+16".
void appendFloat(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (std::signbit(value))
        out += '-';

    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                      std::fabs(value), std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr);  // "d.ddde+XX" or "de-XX"
    const std::size_t exponentMark = scientific.find('e');
    std::string digits = scientific.substr(0, exponentMark);
    if (digits.size() > 1)
        digits.erase(1, 1);  // the decimal point after the first digit
    const int exponent = std::atoi(scientific.c_str() + exponentMark + 1);

    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out += '0';
        appendInteger(out, magnitude);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        const auto integralDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integralDigits) {
            out += digits;
            out.append(integralDigits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integralDigits);
            out += '.';
            out.append(digits, integralDigits, std::string::npos);
        }
    }
}

struct OpenContainer {
    Json::const_iterator next;
    Json::const_iterator end;
    bool isObject;
    bool first;
};

// A scalar whole, or a container's opening bracket (pushed onto `open`).
void appendValue(std::string& out, const Json& value, std::vector<OpenContainer>& open)
{
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            appendInteger(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            appendInteger(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            appendFloat(out, value.get<double>());
            return;
        case Json::value_t::string:
            appendString(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::array:
        case Json::value_t::object: {
            const bool isObject = value.is_object();
            if (value.empty()) {
                out += isObject ? "{}" : "[]";
                return;
            }
            out += isObject ? '{' : '[';
            open.push_back({value.cbegin(), value.cend(), isObject, true});
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    throw std::invalid_argument("the value holds something that JSON cannot express");
}

}  // namespace

std::string toWrittenForm(const nlohmann::ordered_json& value)
{
    std::string out;
    std::vector<OpenContainer> open;
    appendValue(out, value, open);
    while (!open.empty()) {
        OpenContainer& container = open.back();
        if (container.next == container.end) {
            out += container.isObject ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!container.first)
            out += ", ";
        container.first = false;
        const auto element = container.next++;
        if (container.isObject) {
            appendString(out, element.key());
            out += ": ";
        }
        appendValue(out, *element, open);  // may grow `open`: `container` is not used after this
    }
    return out;
}
