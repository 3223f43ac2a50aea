#include "SimPdu.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vesk::modemsim {

namespace {

// The 7-bit default alphabet, as Unicode code points.
constexpr std::array<char32_t, 128> kBasic = {U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç',
    U'\n', U'Ø', U'ø', U'\r', U'Å', U'å', U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ',
    0x1B, U'Æ', U'æ', U'ß', U'É', U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(', U')', U'*', U'+',
    U',', U'-', U'.', U'/', U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<',
    U'=', U'>', U'?', U'¡', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M',
    U'N', U'O', U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'Ä', U'Ö', U'Ñ', U'Ü',
    U'§', U'¿', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à'};

struct Extension
{
    std::uint8_t code;
    char32_t ch;
};
constexpr std::array<Extension, 10> kExtension = {{{0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'},
    {0x2F, U'\\'}, {0x3C, U'['}, {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, U'€'}}};

std::vector<char32_t> decodeUtf8(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0)
            extra = 0;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string semiOctets(const std::string& digits)
{
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const char second = i + 1 < digits.size() ? digits[i + 1] : 'F';
        out += second;
        out += digits[i];
    }
    return out;
}

std::string twoDigits(int v)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", ((v % 100) + 100) % 100);
    return buffer;
}

std::string encodeStamp(const Stamp& s)
{
    std::string out;
    for (int v : {s.year % 100, s.month, s.day, s.hour, s.minute, s.second}) {
        const std::string d = twoDigits(v);
        out += d[1];
        out += d[0];
    }
    const int q = s.zoneQuarters < 0 ? -s.zoneQuarters : s.zoneQuarters;
    const std::string d = twoDigits(q);
    out += d[1];
    out += static_cast<char>("0123456789ABCDEF"[(d[0] - '0') | (s.zoneQuarters < 0 ? 8 : 0)]);
    return out;
}

std::string hexByte(int v)
{
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X", v & 0xFF);
    return buffer;
}

// Address field: digit count, type, semi-octets; an alphanumeric sender is packed as septets.
std::string encodeAddress(const std::string& address)
{
    std::string digits = address;
    int type = 0x81;
    if (!digits.empty() && digits[0] == '+') {
        digits.erase(0, 1);
        type = 0x91;
    }
    bool numeric = !digits.empty();
    for (char c : digits)
        numeric = numeric && (c >= '0' && c <= '9');
    if (numeric)
        return hexByte(static_cast<int>(digits.size())) + hexByte(type) + semiOctets(digits);
    const std::string codes = toGsm7(address).value_or("?");
    const std::string packed = packSeptets(codes, 0);
    const int semis = static_cast<int>((codes.size() * 7 + 3) / 4);
    return hexByte(semis) + hexByte(0xD0) + packed;
}

struct Reader
{
    const std::vector<std::uint8_t>& o;
    std::size_t at = 0;
    bool ok = true;
    int next()
    {
        if (at >= o.size()) {
            ok = false;
            return 0;
        }
        return o[at++];
    }
    bool has(std::size_t n) const { return at + n <= o.size(); }
};

Stamp readStamp(Reader& r)
{
    int v[7];
    int zoneOctet = 0;
    for (int& x : v) {
        const int b = r.next();
        x = (b & 0x0F) * 10 + ((b >> 4) & 0x0F);
        zoneOctet = b;
    }
    Stamp s;
    s.year = 2000 + v[0];
    s.month = v[1];
    s.day = v[2];
    s.hour = v[3];
    s.minute = v[4];
    s.second = v[5];
    const int quarters = (zoneOctet & 0x07) * 10 + ((zoneOctet >> 4) & 0x0F);
    s.zoneQuarters = (zoneOctet & 0x08) ? -quarters : quarters;
    return s;
}

std::string readAddress(Reader& r, int& typeOfAddress)
{
    const int length = r.next();
    typeOfAddress = r.next();
    const int octets = (length + 1) / 2;
    std::vector<std::uint8_t> raw;
    for (int i = 0; i < octets; ++i)
        raw.push_back(static_cast<std::uint8_t>(r.next()));
    if ((typeOfAddress & 0x70) == 0x50)
        return fromGsm7(unpackSeptets(raw, length * 4 / 7, 0));
    std::string digits;
    for (auto b : raw) {
        digits += "0123456789*#abc?"[b & 0x0F];
        digits += "0123456789*#abc?"[(b >> 4) & 0x0F];
    }
    digits.resize(
        static_cast<std::size_t>(length) <= digits.size() ? static_cast<std::size_t>(length) : digits.size());
    return (typeOfAddress == 0x91 ? "+" : "") + digits;
}

// UTF-16BE to UTF-8, surrogate pairs joined into one character.
std::string ucs2Text(const std::vector<std::uint8_t>& data)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char32_t unit = static_cast<char32_t>((data[i] << 8) | data[i + 1]);
        const char32_t next = i + 3 < data.size() ? static_cast<char32_t>((data[i + 2] << 8) | data[i + 3]) : 0;
        if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            i += 2;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> toGsm7(std::string_view utf8)
{
    std::string codes;
    for (char32_t cp : decodeUtf8(utf8)) {
        bool placed = false;
        for (std::size_t i = 0; i < kBasic.size() && !placed; ++i)
            if (kBasic[i] == cp && cp != 0x1B) {
                codes += static_cast<char>(i);
                placed = true;
            }
        for (const auto& e : kExtension)
            if (!placed && e.ch == cp) {
                codes += '\x1B';
                codes += static_cast<char>(e.code);
                placed = true;
            }
        if (!placed)
            return std::nullopt;
    }
    return codes;
}

std::string fromGsm7(std::string_view codes)
{
    std::string out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(codes[i] & 0x7F);
        if (c == 0x1B && i + 1 < codes.size()) {
            const auto e = static_cast<std::uint8_t>(codes[++i] & 0x7F);
            char32_t ch = U' ';
            for (const auto& x : kExtension)
                if (x.code == e)
                    ch = x.ch;
            appendUtf8(out, ch);
            continue;
        }
        appendUtf8(out, c == 0x1B ? U' ' : kBasic[c]);
    }
    return out;
}

std::string packSeptets(std::string_view codes, int fillBits)
{
    std::vector<std::uint8_t> out;
    unsigned acc = 0;
    int bits = fillBits;
    for (char ch : codes) {
        acc |= static_cast<unsigned>(static_cast<std::uint8_t>(ch) & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
    return toHex(out);
}

std::string unpackSeptets(const std::vector<std::uint8_t>& octets, int septets, int fillBits)
{
    std::string codes;
    for (int k = 0; k < septets; ++k) {
        const int bit = fillBits + 7 * k;
        const std::size_t byte = static_cast<std::size_t>(bit / 8);
        if (byte >= octets.size())
            break;
        unsigned v = octets[byte];
        if (byte + 1 < octets.size())
            v |= static_cast<unsigned>(octets[byte + 1]) << 8;
        codes += static_cast<char>((v >> (bit % 8)) & 0x7F);
    }
    return codes;
}

std::vector<std::uint8_t> fromHex(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    if (hex.size() % 2 != 0)
        return {};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string toHex(const std::vector<std::uint8_t>& octets)
{
    std::string out;
    for (auto b : octets)
        out += hexByte(b);
    return out;
}

std::optional<SubmitUnit> decodeSubmit(std::string_view hex, std::string* reason)
{
    auto fail = [&](const char* why) -> std::optional<SubmitUnit> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    const auto octets = fromHex(hex);
    if (octets.empty())
        return fail("not hexadecimal");
    Reader r {octets};
    const int scaLength = r.next();
    r.at += static_cast<std::size_t>(scaLength);
    if (!r.has(1))
        return fail("ends in the service-centre field");
    SubmitUnit unit;
    unit.tpduOctets = static_cast<int>(octets.size()) - 1 - scaLength;
    const int first = r.next();
    if ((first & 0x03) != 0x01)
        return fail("not an SMS-SUBMIT");
    unit.reportRequested = (first & 0x20) != 0;
    unit.validityFormat = (first >> 3) & 0x03;
    const bool headerPresent = (first & 0x40) != 0;
    r.next(); // message reference
    int toa = 0;
    unit.destination = readAddress(r, toa);
    r.next(); // protocol identifier
    unit.dcs = r.next();
    if (unit.validityFormat == 2)
        r.next();
    else if (unit.validityFormat != 0)
        r.at += 7;
    unit.userDataLength = r.next();
    if (!r.ok)
        return fail("ends before the user data");
    const std::vector<std::uint8_t> data(
        octets.begin() + static_cast<long>(std::min(r.at, octets.size())), octets.end());
    const bool sevenBit = (unit.dcs & 0x0C) == 0x00;
    const bool ucs2 = (unit.dcs & 0x0C) == 0x08;
    const std::size_t needed = sevenBit ? (static_cast<std::size_t>(unit.userDataLength) * 7 + 7) / 8
                                        : static_cast<std::size_t>(unit.userDataLength);
    if (data.size() != needed)
        return fail("user data length does not match the data");
    int headerOctets = 0;
    if (headerPresent && !data.empty()) {
        headerOctets = data[0] + 1;
        if (static_cast<std::size_t>(headerOctets) > data.size())
            return fail("user data header longer than the data");
        unit.udhHex = toHex(std::vector<std::uint8_t>(data.begin(), data.begin() + headerOctets));
        for (int i = 1; i + 1 < headerOctets;) {
            const int iei = data[static_cast<std::size_t>(i)];
            const int len = data[static_cast<std::size_t>(i + 1)];
            if (i + 2 + len > headerOctets)
                break;
            const auto* v = &data[static_cast<std::size_t>(i + 2)];
            if (iei == 0x00 && len == 3) {
                unit.concatReference = v[0];
                unit.concatTotal = v[1];
                unit.concatSequence = v[2];
            } else if (iei == 0x08 && len == 4) {
                unit.concatReference = v[0] * 256 + v[1];
                unit.concatTotal = v[2];
                unit.concatSequence = v[3];
            }
            i += 2 + len;
        }
    }
    if (sevenBit) {
        const int headerSeptets = (headerOctets * 8 + 6) / 7;
        const int fill = headerSeptets * 7 - headerOctets * 8;
        const std::vector<std::uint8_t> rest(data.begin() + headerOctets, data.end());
        unit.text = fromGsm7(unpackSeptets(rest, unit.userDataLength - headerSeptets, fill));
    } else if (ucs2) {
        unit.text = ucs2Text(std::vector<std::uint8_t>(data.begin() + headerOctets, data.end()));
    } else {
        unit.text = toHex(std::vector<std::uint8_t>(data.begin() + headerOctets, data.end()));
    }
    return unit;
}

std::vector<std::string> encodeDeliverParts(const std::string& smsc, const std::string& originator,
    const std::string& utf8Text, const Stamp& sent, int reference)
{
    std::string sca = "00";
    if (!smsc.empty()) {
        const std::string field = encodeAddress(smsc);
        sca = hexByte(static_cast<int>(field.size() / 2 - 1)) + field.substr(2);
    }
    const std::string address = encodeAddress(originator);
    std::vector<std::string> units;
    // One unit, or the parts of a long message behind a concatenation header.
    auto header = [&](std::size_t total, std::size_t number) {
        return "050003" + hexByte(reference) + hexByte(static_cast<int>(total))
            + hexByte(static_cast<int>(number));
    };
    if (auto codes = toGsm7(utf8Text)) {
        if (codes->size() <= 160)
            return {sca + "04" + address + "00" + "00" + encodeStamp(sent)
                + hexByte(static_cast<int>(codes->size())) + packSeptets(*codes, 0)};
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < codes->size();) {
            std::size_t take = std::min<std::size_t>(153, codes->size() - at);
            if (take == 153 && (*codes)[at + take - 1] == '\x1B')
                --take; // an escape pair stays in one part
            pieces.push_back(codes->substr(at, take));
            at += take;
        }
        for (std::size_t i = 0; i < pieces.size(); ++i)
            units.push_back(sca + "44" + address + "00" + "00" + encodeStamp(sent)
                + hexByte(static_cast<int>(pieces[i].size() + 7)) + header(pieces.size(), i + 1)
                + packSeptets(pieces[i], 1));
        return units;
    }
    std::vector<std::uint8_t> data;
    auto unit = [&](char32_t u) {
        data.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
        data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    };
    for (char32_t cp : decodeUtf8(utf8Text)) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    if (data.size() <= 140)
        return {sca + "04" + address + "00" + "08" + encodeStamp(sent)
            + hexByte(static_cast<int>(data.size())) + toHex(data)};
    // 67 units a part; a surrogate pair is never cut.
    std::vector<std::vector<std::uint8_t>> pieces;
    for (std::size_t at = 0; at < data.size();) {
        std::size_t take = std::min<std::size_t>(134, data.size() - at);
        if (at + take < data.size() && data[at + take - 2] >= 0xD8 && data[at + take - 2] < 0xDC)
            take -= 2;
        pieces.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + take));
        at += take;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i)
        units.push_back(sca + "44" + address + "00" + "08" + encodeStamp(sent)
            + hexByte(static_cast<int>(pieces[i].size() + 6)) + header(pieces.size(), i + 1) + toHex(pieces[i]));
    return units;
}

std::string encodeDeliver(
    const std::string& smsc, const std::string& originator, const std::string& utf8Text, const Stamp& sent)
{
    return encodeDeliverParts(smsc, originator, utf8Text, sent, 0).front();
}

std::string encodeStatusReport(const std::string& smsc, int reference, const std::string& recipient,
    const Stamp& sent, const Stamp& discharged, int status)
{
    std::string sca = "00";
    if (!smsc.empty()) {
        const std::string field = encodeAddress(smsc);
        sca = hexByte(static_cast<int>(field.size() / 2 - 1)) + field.substr(2);
    }
    return sca + "06" + hexByte(reference) + encodeAddress(recipient) + encodeStamp(sent)
        + encodeStamp(discharged) + hexByte(status);
}

std::optional<StoredUnit> decodeStored(std::string_view hex)
{
    const auto octets = fromHex(hex);
    if (octets.empty())
        return std::nullopt;
    Reader r {octets};
    const int scaLength = r.next();
    r.at += static_cast<std::size_t>(scaLength);
    StoredUnit unit;
    unit.tpduOctets = static_cast<int>(octets.size()) - 1 - scaLength;
    unit.firstOctet = r.next();
    const int mti = unit.firstOctet & 0x03;
    if (mti == 0) {
        unit.type = 0;
        unit.address = readAddress(r, unit.typeOfAddress);
        r.next();
        const int dcs = r.next();
        unit.stamp = readStamp(r);
        const int udl = r.next();
        const std::vector<std::uint8_t> data(
            octets.begin() + static_cast<long>(std::min(r.at, octets.size())), octets.end());
        if ((dcs & 0x0C) == 0x08)
            unit.text = ucs2Text(data);
        else if ((dcs & 0x0C) == 0x00)
            unit.text = fromGsm7(unpackSeptets(data, udl, 0));
        else
            unit.text = toHex(data);
    } else if (mti == 2) {
        unit.type = 2;
        unit.reference = r.next();
        unit.address = readAddress(r, unit.typeOfAddress);
        unit.stamp = readStamp(r);
        unit.discharge = readStamp(r);
        unit.status = r.next();
    } else {
        unit.type = 1;
        r.next();
        unit.address = readAddress(r, unit.typeOfAddress);
    }
    if (!r.ok)
        return std::nullopt;
    return unit;
}

std::string textDate(const Stamp& s)
{
    const int q = s.zoneQuarters < 0 ? -s.zoneQuarters : s.zoneQuarters;
    return twoDigits(s.year) + "/" + twoDigits(s.month) + "/" + twoDigits(s.day) + "," + twoDigits(s.hour)
        + ":" + twoDigits(s.minute) + ":" + twoDigits(s.second) + (s.zoneQuarters < 0 ? "-" : "+")
        + twoDigits(q);
}

} // namespace vesk::modemsim
