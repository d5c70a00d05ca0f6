#include "engine/base/decimal_round.h"

namespace orvanta::engine {

std::string RoundDecimalDigits(const std::string& whole, const std::string& frac, std::size_t places)
{
    const bool up = frac.size() > places && frac[places] >= '5';
    std::string digits = whole + frac.substr(0, places);
    digits.append(whole.size() + places - digits.size(), '0');
    if (up) {
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) digits.insert(digits.begin(), '1');
        else ++digits[i - 1];
    }
    return digits;
}

}  // namespace orvanta::engine
