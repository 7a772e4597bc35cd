#include "engine/table/language_driver.h"

#include <algorithm>
#include <iterator>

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

} // namespace

std::optional<TCodePage> CodePageOfLanguageDriver(uint8_t Driver) {
    const auto known = std::find_if(std::begin(KnownDrivers), std::end(KnownDrivers),
                                    [Driver](const DriverPage& d) { return d.Driver == Driver; });
    if (known == std::end(KnownDrivers)) return std::nullopt;
    return known->Page;
}

const TCaseRules& CaseRulesOfLanguageDriver(uint8_t Driver) {
    if (Driver == LanguageDriverUsEnglishOem) return AsciiCaseRules();
    const std::optional<TCodePage> page = CodePageOfLanguageDriver(Driver);
    return page ? CaseRulesOf(*page) : AsciiCaseRules();
}

} // namespace tarnis
