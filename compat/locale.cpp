// The "C" locale, the only one there is: setlocale can query and select it,
// and localeconv describes it.
#include "frame/win32.h"

namespace {

// struct lconv as the runtime's headers declare it.
struct LocaleConventionsRecord {
    const char* decimalPoint;
    const char* thousandsSeparator;
    const char* grouping;
    const char* internationalCurrencySymbol;
    const char* currencySymbol;
    const char* monetaryDecimalPoint;
    const char* monetaryThousandsSeparator;
    const char* monetaryGrouping;
    const char* positiveSign;
    const char* negativeSign;
    char internationalFractionDigits;
    char fractionDigits;
    char positiveCurrencyPrecedes;
    char positiveSeparatedBySpace;
    char negativeCurrencyPrecedes;
    char negativeSeparatedBySpace;
    char positiveSignPosition;
    char negativeSignPosition;
};

constexpr char notAvailable = 127; // CHAR_MAX: "not given" in the "C" locale

LocaleConventionsRecord conventions = {
    ".", "",           "",           "",           "",           "",           "",           "",           "",
    "",  notAvailable, notAvailable, notAvailable, notAvailable, notAvailable, notAvailable, notAvailable, notAvailable,
};

char localeName[] = "C";

} // namespace

extern "C" {

LocaleConventionsRecord* CDECL localeconv() { return &conventions; }

// A null name asks for the current locale; "" (the user's) and "C" select
// the "C" locale; any other cannot be set.
char* CDECL setlocale(int, const char* name)
{
    if (!name || name[0] == 0 || (name[0] == 'C' && name[1] == 0))
        return localeName;
    return nullptr;
}

} // extern "C"
