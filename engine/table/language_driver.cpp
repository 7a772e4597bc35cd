#include "engine/table/language_driver.h"

#include <array>

namespace tarnis {

namespace {

struct DriverPage {
    uint8_t Driver;
    TCodePage Page;
};

// The drivers of the code pages the engine knows (see the table in the header).
constexpr DriverPage KnownDrivers[] = {
    {0x01, TCodePage::CP437},  {0x09, TCodePage::CP437},  {0x0B, TCodePage::CP437},
    {0x0D, TCodePage::CP437},  {0x0F, TCodePage::CP437},  {0x11, TCodePage::CP437},
    {0x15, TCodePage::CP437},  {0x18, TCodePage::CP437},  {0x19, TCodePage::CP437},
    {0x1B, TCodePage::CP437},  {0x02, TCodePage::CP850},  {0x0A, TCodePage::CP850},
    {0x0E, TCodePage::CP850},  {0x10, TCodePage::CP850},  {0x12, TCodePage::CP850},
    {0x14, TCodePage::CP850},  {0x16, TCodePage::CP850},  {0x1A, TCodePage::CP850},
    {0x1D, TCodePage::CP850},  {0x25, TCodePage::CP850},  {0x37, TCodePage::CP850},
    {0x03, TCodePage::CP1252}, {0x57, TCodePage::CP1252}, {0x58, TCodePage::CP1252},
    {0x59, TCodePage::CP1252},
};

// The page of every byte, laid out when the program is compiled: the case rules are
// asked for on each evaluation of UPPER(NAME), once per record of an index build.
constexpr std::array<std::optional<TCodePage>, 256> PageOfDriver = [] {
    std::array<std::optional<TCodePage>, 256> pages{};
    for (const DriverPage& d : KnownDrivers)
        pages[d.Driver] = d.Page;
    return pages;
}();

} // namespace

std::optional<TCodePage> CodePageOfLanguageDriver(uint8_t Driver) {
    return PageOfDriver[Driver];
}

const TCaseRules& CaseRulesOfLanguageDriver(uint8_t Driver) {
    if (Driver == LanguageDriverUsEnglishOem) return AsciiCaseRules();
    const std::optional<TCodePage> page = CodePageOfLanguageDriver(Driver);
    return page ? CaseRulesOf(*page) : AsciiCaseRules();
}

} // namespace tarnis
