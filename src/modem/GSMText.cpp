#include "modem/GSMText.h"

#include "modem/GSMCharset.h"

#include <algorithm>
#include <array>

namespace vesk::modem {

namespace {

constexpr unsigned char kEscape = 27;
constexpr char32_t kReplacement = 0xFFFD;

// The default alphabet by code; the escape's own place holds a space, as a handset shows it.
constexpr std::array<char32_t, 128> kBasic = {U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç',
    U'\n', U'Ø', U'ø', U'\r', U'Å', U'å', U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ',
    U' ', U'Æ', U'æ', U'ß', U'É', U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(', U')', U'*', U'+',
    U',', U'-', U'.', U'/', U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<',
    U'=', U'>', U'?', U'¡', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M',
    U'N', U'O', U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'Ä', U'Ö', U'Ñ', U'Ü',
    U'§', U'¿', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à'};

struct Extension
{
    unsigned char code;
    char32_t ch;
};
constexpr std::array<Extension, 10> kExtension = {{{0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'},
    {0x2F, U'\\'}, {0x3C, U'['}, {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, U'€'}}};

bool isHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

void AppendUTF8(std::string& out, char32_t ch)
{
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

std::optional<std::string> ToGSMAlphabet(std::string_view utf8)
{
    std::string codes;
    codes.reserve(utf8.size());
    while (!utf8.empty()) {
        const char32_t ch = TakeCharacter(utf8);
        bool placed = false;
        for (std::size_t code = 0; code < kBasic.size() && !placed; ++code)
            if (kBasic[code] == ch && code != kEscape) {
                codes += static_cast<char>(code);
                placed = true;
            }
        for (const Extension& e : kExtension)
            if (!placed && e.ch == ch) {
                codes += static_cast<char>(kEscape);
                codes += static_cast<char>(e.code);
                placed = true;
            }
        if (!placed)
            return std::nullopt;
    }
    return codes;
}

std::string FromGSMAlphabet(std::string_view codes)
{
    std::string text;
    text.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto code = static_cast<unsigned char>(codes[i] & 0x7F);
        if (code != kEscape) {
            AppendUTF8(text, kBasic[code]);
            continue;
        }
        if (++i >= codes.size())
            break;
        const auto next = static_cast<unsigned char>(codes[i] & 0x7F);
        char32_t ch = kBasic[next];
        for (const Extension& e : kExtension)
            if (e.code == next)
                ch = e.ch;
        AppendUTF8(text, ch);
    }
    return text;
}

std::u16string ToUTF16(std::string_view utf8)
{
    std::u16string units;
    units.reserve(utf8.size());
    while (!utf8.empty()) {
        const char32_t ch = TakeCharacter(utf8);
        if (ch >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(ch);
        }
    }
    return units;
}

std::string FromUTF16(std::u16string_view units)
{
    std::string text;
    text.reserve(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
            AppendUTF8(text, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUTF8(text, isHigh(u) || isLow(u) ? kReplacement : u);
        }
    }
    return text;
}

std::string FromUCS2Octets(const std::vector<unsigned char>& octets)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < octets.size(); i += 2)
        units += static_cast<char16_t>((octets[i] << 8) | octets[i + 1]);
    return FromUTF16(units);
}

std::string UCS2Hex(std::u16string_view units)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(units.size() * 4);
    for (char16_t u : units)
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += kHex[(u >> shift) & 0xF];
    return hex;
}

std::vector<std::string> SplitSeptets(std::string_view codes, std::size_t size)
{
    std::vector<std::string> pieces;
    while (!codes.empty() && size >= 2) {
        std::size_t take = std::min(size, codes.size());
        // An escape that would end the piece goes with its character into the next one.
        std::size_t i = 0;
        while (i < take)
            i += static_cast<unsigned char>(codes[i]) == kEscape ? 2 : 1;
        if (i > take)
            take = i - 2;
        pieces.emplace_back(codes.substr(0, take));
        codes.remove_prefix(take);
    }
    return pieces;
}

std::vector<std::u16string> SplitUnits(std::u16string_view units, std::size_t size)
{
    std::vector<std::u16string> pieces;
    while (!units.empty() && size >= 2) {
        std::size_t take = std::min(size, units.size());
        if (take < units.size() && isHigh(units[take - 1]) && isLow(units[take]))
            --take;
        pieces.emplace_back(units.substr(0, take));
        units.remove_prefix(take);
    }
    return pieces;
}

} // namespace vesk::modem
