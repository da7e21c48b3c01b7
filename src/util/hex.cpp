/*
 * Checks the constexpr digit helpers at compile time; nothing here runs.
 */
#include "util/hex.h"

static_assert(util::HexValue('f') == 15 && util::HexValue('G') == -1 && util::HexDigit(10) == 'A');
static_assert(util::HexDigit(0x1b, util::LetterCase::Lower) == 'b');
