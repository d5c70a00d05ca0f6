#include "engine/model/table_schema.h"

#include <cstring>

namespace orvanta::engine {

ValueArea AreaFromValue(const Value& v, FieldType type)
{
    ValueArea a{};
    switch (v.kind) {
    case Value::Kind::Null: break;
    case Value::Kind::Bool: PutU16le(a.data(), v.b ? 1 : 0); break;
    case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time:
        if (type == FieldType::Smallint || type == FieldType::Word || type == FieldType::Boolean)
            PutU16le(a.data(), static_cast<std::uint16_t>(v.i));
        else
            PutU32le(a.data(), static_cast<std::uint32_t>(v.i));
        break;
    case Value::Kind::Double: case Value::Kind::DateTime: std::memcpy(a.data(), &v.d, 8); break;
    case Value::Kind::Decimal: case Value::Kind::Text: {
        if (type == FieldType::BCD || type == FieldType::Float || type == FieldType::Currency) {
            double d = std::strtod(v.text.c_str(), nullptr);
            std::memcpy(a.data(), &d, 8);
        } else {
            std::size_t n = std::min<std::size_t>(v.text.size(), a.size() - 1);
            std::memcpy(a.data(), v.text.data(), n);
        }
        break;
    }
    case Value::Kind::Bytes: std::memcpy(a.data(), v.raw.data(), std::min<std::size_t>(v.raw.size(), a.size())); break;
    case Value::Kind::Blob: break;
    }
    return a;
}

bool AreaIsTodayNow(const ValueArea& a, FieldType type)
{
    if (type == FieldType::Date || type == FieldType::Time)
        return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0x80;
    if (type == FieldType::DateTime) {
        for (int i = 0; i < 7; ++i)
            if (a[i]) return false;
        return a[7] == 0x80;
    }
    return false;
}

ValueArea BlankDefaultArea()
{
    ValueArea a;
    a.fill(0xFF);
    return a;
}

bool AreaIsBlank(const ValueArea& a)
{
    for (std::uint8_t b : a)
        if (b != 0xFF) return false;
    return true;
}

Value ValueFromArea(const ValueArea& a, FieldType type)
{
    if (AreaIsBlank(a)) return Value::null();
    auto i32 = [&] { return static_cast<std::int32_t>(GetU32le(a.data())); };
    auto f64 = [&] {
        double d;
        std::memcpy(&d, a.data(), 8);
        return d;
    };
    switch (type) {
    case FieldType::String: {
        std::size_t n = 0;
        while (n < a.size() && a[n]) ++n;
        return Value::string(std::string(reinterpret_cast<const char*>(a.data()), n));
    }
    case FieldType::Smallint: return Value::integer(static_cast<std::int16_t>(GetU16le(a.data())));
    case FieldType::Word: return Value::integer(GetU16le(a.data()));
    case FieldType::Integer: case FieldType::AutoInc: return Value::integer(i32());
    case FieldType::Boolean: return Value::boolean(GetU16le(a.data()) != 0);
    case FieldType::Float: case FieldType::Currency: case FieldType::BCD: return Value::dbl(f64());
    case FieldType::Date: return Value::date(i32());
    case FieldType::Time: return Value::time(i32());
    case FieldType::DateTime: return Value::dateTime(f64());
    default: return Value::null();
    }
}

std::vector<std::string> SplitIndexFields(const std::string& fields)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= fields.size()) {
        std::size_t semi = fields.find(';', start);
        if (semi == std::string::npos) semi = fields.size();
        if (semi > start) out.push_back(fields.substr(start, semi - start));
        start = semi + 1;
    }
    return out;
}

}  // namespace orvanta::engine
