/*
 * Builds the two kinds of time error, pairing each with its message for what().
 */
#include "VelmoraCore/RationalTimeError.hpp"

#include <utility>

namespace velmora {

RationalTimeError::RationalTimeError(Case kind, std::string text, const std::string& message)
    : std::runtime_error(message), kind_(kind), text_(std::move(text))
{
}

RationalTimeError RationalTimeError::invalidFormat(std::string text)
{
    // The message is built first because the next line moves text away, leaving nothing to quote.
    std::string message = "Некорректное время FCPXML: " + text;
    return {Case::invalidFormat, std::move(text), message};
}

RationalTimeError RationalTimeError::zeroDenominator()
{
    return {Case::zeroDenominator, {}, "Знаменатель времени не может быть равен нулю"};
}

} // namespace velmora
