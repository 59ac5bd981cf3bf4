#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Failure of building or parsing a RationalTime.
class RationalTimeError : public std::runtime_error {
public:
    enum class Case { invalidFormat, zeroDenominator };

    static RationalTimeError invalidFormat(std::string text);
    static RationalTimeError zeroDenominator();

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The offending input of invalidFormat; empty for zeroDenominator.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    [[nodiscard]] std::string description() const { return what(); }

    friend bool operator==(const RationalTimeError& a, const RationalTimeError& b)
    {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    RationalTimeError(Case kind, std::string text, const std::string& message);

    Case kind_;
    std::string text_;
};

} // namespace velmora
