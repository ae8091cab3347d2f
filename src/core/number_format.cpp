#include "core/number_format.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>

namespace morvane::core {
namespace {

constexpr int kSignificantDigits = 15;
// Digits generated before rounding to 15: the rounding looks at the 16th
// digit of this longer expansion, not at the exact binary value.
constexpr int kGeneratedDigits = 18;
constexpr int kMaxExponentBelow = 500;

struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zero; trailing zeros dropped
  int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
};

Decimal ToDecimal(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*Le", kGeneratedDigits - 1, value);
  Decimal decimal;
  const char* p = text;
  if (*p == '-') {
    decimal.negative = true;
    ++p;
  }
  // Digits up to the "e"; whatever radix the C library's locale puts
  // between them is skipped.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') decimal.digits.push_back(*p);
  decimal.exponent = std::atoi(p + 1);

  const bool roundUp = decimal.digits[kSignificantDigits] >= '5';
  decimal.digits.resize(kSignificantDigits);
  if (roundUp) {
    int i = kSignificantDigits - 1;
    while (i >= 0 && decimal.digits[i] == '9') decimal.digits[i--] = '0';
    if (i >= 0) {
      ++decimal.digits[i];
    } else {
      decimal.digits.insert(decimal.digits.begin(), '1');
      decimal.digits.pop_back();
      ++decimal.exponent;
    }
  }
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

}  // namespace

std::string FormatFloat(long double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  const Decimal d = ToDecimal(value);
  std::string text = d.negative ? "-" : "";
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent >= -4 && d.exponent < kSignificantDigits) {
    if (d.exponent < 0) {
      text += '0';
      text += decimalSeparator;
      text.append(-d.exponent - 1, '0');
      text += d.digits;
    } else {
      const int integerDigits = d.exponent + 1;
      text.append(d.digits, 0, std::min(count, integerDigits));
      if (count < integerDigits) text.append(integerDigits - count, '0');
      if (count > integerDigits) {
        text += decimalSeparator;
        text.append(d.digits, integerDigits);
      }
    }
  } else {
    text += d.digits[0];
    if (count > 1) {
      text += decimalSeparator;
      text.append(d.digits, 1);
    }
    text += 'E';
    text += std::to_string(d.exponent);
  }
  return text;
}

std::optional<long double> TextToFloat(std::string_view text, char decimalSeparator) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto isDigit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };

  // The number is copied out in the C library's own form and read with the
  // C locale, whatever separator the user has.
  std::string plain;
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
  bool tookMantissa = false;
  for (; isDigit(i); ++i, tookMantissa = true) plain += text[i];
  if (i < n && text[i] == decimalSeparator) {
    ++i;
    tookMantissa = true;
    plain += '.';
    if (!isDigit(i)) plain += '0';  // "." and "5." read whole as ".0" and "5.0"
    for (; isDigit(i); ++i) plain += text[i];
  }
  if (!tookMantissa) return std::nullopt;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    int exponent = 0;
    while (isDigit(i) && exponent * 10 + (text[i] - '0') < kMaxExponentBelow) exponent = exponent * 10 + (text[i++] - '0');
    plain += negativeExponent ? "e-" : "e";
    plain += std::to_string(exponent);
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return std::nullopt;

  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const long double value = strtold_l(plain.c_str(), nullptr, cLocale);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace morvane::core
