// The index-format registry: formats found by extension in any letter case, the
// descriptors consistent with their kind, and the compound file opened and created
// through its descriptor, by the registry's users (the table handler) as well.
#include "cdx_test_support.h"

#include "engine/base/errors.h"
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_format.h"
#include "engine/index/format_registry.h"
#include "engine/table/table_create.h"
#include "platform/code_page.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tarnis {
namespace {

// The lookup ignores the letter case of the extension. For a full path only the file name's own
// extension counts, so the dot inside "Sub.Dir" does not stop "radera.Cdx" from being found.
TEST(FormatRegistry, FindsAFormatByItsExtensionInAnyLetterCase) {
    for (const char* extension : {".CDX", ".cdx", ".Cdx", ".cDX"}) {
        EXPECT_EQ(IndexFormatOfExtension(extension), &CdxIndexFormat()) << extension;
        const std::string file = std::string("/data/Sub.Dir/radera") + extension;
        EXPECT_EQ(IndexFormatOfFile(file), &CdxIndexFormat()) << file;
    }
}

// The extension must match a registered one apart from case, dot included: "CDX" without its dot,
// the shorter ".CD", the longer ".CDXX" and the table's own ".DBF" all find nothing.
TEST(FormatRegistry, AnExtensionNoFormatHasFindsNone) {
    for (const char* extension : {"", ".", ".XYZ", ".CD", ".CDXX", "CDX", ".DBF"})
        EXPECT_EQ(IndexFormatOfExtension(extension), nullptr) << extension;
    // A directory named like an index file, a name with no extension and a name ending in a bare
    // dot all yield no format.
    for (const char* file : {"radera", "/data/Sub.CDX/radera", "radera.", "radera.dbf"})
        EXPECT_EQ(IndexFormatOfFile(file), nullptr) << file;
}

// Each registered descriptor is checked against the rules of its kind, and then the production
// list is checked against the full list.
TEST(FormatRegistry, EveryFormatHasTheOperationsOfItsKind) {
    std::set<std::string> extensions;
    for (const TIndexFormat* format : IndexFormats()) {
        const std::string extension(format->Extension);
        SCOPED_TRACE(extension);
        // insert reports false in .second for a value already in the set, so an extension
        // registered twice fails here.
        EXPECT_TRUE(extensions.insert(extension).second) << "registered twice";
        // Every extension is a dot and three characters, stored in upper case, and its lower-case
        // form must lead back to the same descriptor.
        EXPECT_EQ(extension.size(), 4u);
        EXPECT_EQ(extension.front(), '.');
        EXPECT_EQ(AnsiUpperCase(extension), extension);
        EXPECT_EQ(IndexFormatOfExtension(AnsiLowerCase(extension)), format);
        EXPECT_NE(format->Open, nullptr);
        // A format holding many tags per file creates the whole file with Create; a one-tag format
        // creates its file per tag with CreateForTag. Exactly one of the two is set.
        const bool many = format->Tags == TTagsPerFile::Many;
        EXPECT_EQ(format->Create != nullptr, many);
        EXPECT_EQ(format->CreateForTag != nullptr, !many);
        // A production index holds every tag of its table.
        EXPECT_TRUE(!format->ProductionIndex || many);
    }
    EXPECT_NE(extensions.count(".CDX"), 0u);

    // ProductionIndexFormats must be the production formats in registry order, with CDX first.
    std::vector<const TIndexFormat*> production;
    for (const TIndexFormat* format : IndexFormats())
        if (format->ProductionIndex) production.push_back(format);
    EXPECT_EQ(ProductionIndexFormats(), production);
    EXPECT_EQ(ProductionIndexFormats().front(), &CdxIndexFormat());
    // The list joins the extensions with the separator given and keeps a repeated format, so
    // ".CDX" appears twice.
    EXPECT_EQ(IndexExtensionList({&CdxIndexFormat(), &CdxIndexFormat()}, " or "), ".CDX or .CDX");
}

// Each test gets a fresh directory holding T.DBF with one ten-character NAME field. Its four
// records are in no alphabetical order, so a NAME tag's order differs from record order.
class FormatRegistryFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string tablePath = dir.File("T.DBF");
    const std::vector<std::string> names = {"DELTA", "ALPHA", "CHARLIE", "BRAVO"};

    void SetUp() override {
        CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 10}});
        TVO_dBaseFld table(tablePath, true, false);
        for (const std::string& name : names) {
            table.BlankRecord();
            table.PutText("NAME", name);
            table.AppendRecord();
        }
    }

    // A compound file made through the registry, with the tag NAME built from the
    // table.
    void CreateThroughRegistry(const std::string& name) {
        TVO_dBaseFld table(tablePath, true, false);
        table.GoToRecord(1);
        // Create hands back an owning pointer, so the file is closed when this function returns
        // and the tests then reopen it from disk.
        const std::unique_ptr<TVobjIndexFile> file = CdxIndexFormat().Create(&table, name);
        ASSERT_TRUE(file->Valid);
        EXPECT_NE(dynamic_cast<TVobjCDXFile*>(file.get()), nullptr);
        // A newly created compound file holds no tags until CreateTag adds the NAME tag.
        EXPECT_EQ(file->TagCount(), 0);
        ASSERT_TRUE(file->CreateTag("NAME", "NAME", "", true, false));
    }
};

TEST_F(FormatRegistryFileTest, TheCompoundFileIsCreatedAndOpenedThroughItsFormat) {
    const std::string index = dir.File("T.cdx");
    CreateThroughRegistry(index);
    // The table is opened only after the creating handle is gone. Because the index shares its
    // base name T with T.DBF, it counts as the production index.
    TVO_dBaseFld table(tablePath, false, false);
    // Made as the table's production index.
    EXPECT_TRUE(table.HasProductionIndex);
    const TIndexFormat& format = *IndexFormatOfFile(index);
    // The tag must be readable whether the file is opened read-only or read-write.
    for (const bool readWrite : {false, true}) {
        const std::unique_ptr<TVobjIndexFile> file = format.Open(&table, index, readWrite, false);
        ASSERT_TRUE(file->Valid);
        // Although the file was made as "T.cdx", ShortName is the upper-case base name with the
        // format's extension.
        EXPECT_EQ(file->ShortName, "T.CDX");
        ASSERT_NE(file->TagByName("NAME"), nullptr);
        // Records DELTA 1, ALPHA 2, CHARLIE 3 and BRAVO 4 sorted by NAME give ALPHA 2, BRAVO 4,
        // CHARLIE 3, DELTA 1.
        EXPECT_EQ(test::WalkRecords(*file->TagByName("NAME")), (std::vector<int32_t>{2, 4, 3, 1}));
    }
    // A bare name gets the format's extension and lies beside the table.
    EXPECT_TRUE(format.Open(&table, "T", false, false)->Valid);
    // Create makes the file anew.
    CreateThroughRegistry(index);
    // Creating over an existing file leaves only the one tag that CreateThroughRegistry adds, not
    // two.
    EXPECT_EQ(format.Open(&table, index, false, false)->TagCount(), 1);
}

// Open returns an object even on failure; the failure shows in Valid.
TEST_F(FormatRegistryFileTest, AMissingOrDamagedFileOpensNoValidObject) {
    TVO_dBaseFld table(tablePath, false, false);
    const std::unique_ptr<TVobjIndexFile> missing =
        CdxIndexFormat().Open(&table, dir.File("NONE.CDX"), false, false);
    // A file that does not exist leaves DiskFile null.
    EXPECT_FALSE(missing->Valid);
    EXPECT_EQ(missing->DiskFile, nullptr);

    // A kilobyte of one repeated byte is a header the format rejects. The object reports
    // HeaderDamaged instead of treating the file as missing.
    std::ofstream(dir.File("BAD.CDX"), std::ios::binary) << std::string(1024, '\xEE');
    const std::unique_ptr<TVobjIndexFile> damaged =
        CdxIndexFormat().Open(&table, dir.File("BAD.CDX"), false, false);
    EXPECT_FALSE(damaged->Valid);
    EXPECT_TRUE(damaged->HeaderDamaged);
}

TEST_F(FormatRegistryFileTest, TheHandlerOpensTheFormatOfTheExtensionInAnyLetterCase) {
    CreateThroughRegistry(dir.File("T.cdx"));
    // The copy has identical bytes, so only the extension differs between the two files.
    std::filesystem::copy_file(dir.File("T.cdx"), dir.File("T.xyz"));
    TVO_dBHandler handler(tablePath, false, false);
    // OpenIndex answers 0 on success, and the handler numbers the file's tags globally from 1.
    ASSERT_EQ(handler.OpenIndex(dir.File("T.cdx")), 0);
    ASSERT_NE(handler.TagByGlobalNumber(1), nullptr);
    EXPECT_EQ(handler.TagByGlobalNumber(1)->TagName, "NAME");
    // The same bytes under an extension no format has open nothing: "File not found".
    try {
        // The handler chooses the format by extension. ".xyz" has none, so the open throws
        // ETarnisError and never reaches the line below.
        handler.OpenIndex(dir.File("T.xyz"));
        ADD_FAILURE() << "T.xyz opened";
    } catch (const ETarnisError& e) {
        EXPECT_EQ(std::string(e.what()).find("File not found"), 0u) << e.what();
    }
    // The failed open added no tags, so global number 2 is still empty.
    EXPECT_EQ(handler.TagByGlobalNumber(2), nullptr);
}

} // namespace
} // namespace tarnis
