// The CSV reader: rows, fields, quoting, and the grid it fills.
#include "Files/Support/DS_Grid.h"
#include "Files/Support/Support_Csv.h"
#include "files/files_support.h"

using namespace files_test;

namespace {

// The grid of a text as rows of cells ("<0>" for a cell the reader left as a new grid has it).
std::vector<std::vector<std::string>> Grid(const std::string& text) {
    // The reader works on a copy, so the case's own text stays whole for the comparison and the
    // failure message.
    std::string block = text;
    int32_t index = Csv_TextToGrid(block.data(), block.size());
    std::vector<std::vector<std::string>> rows;
    CDS_Grid* g = g_DsGrids.Get(index);
    // With no grid behind the index the result is an empty list, which cannot equal a case that
    // expects rows.
    if (!g) return rows;
    for (int32_t y = 0; y < g->m_height; ++y) {
        rows.emplace_back();
        for (int32_t x = 0; x < g->m_width; ++x) {
            const RValue* c = g->Cell(x, y);
            // Other kinds are shown as a number in angle brackets, so an empty field ("") can be
            // told from a cell no field reached ("<0>").
            rows.back().push_back(c->Kind() == KIND_STRING ? std::string(ValueStringText(c))
                                                           : "<" + std::to_string((int)c->val) + ">");
        }
    }
    // The cell texts were copied into rows above, so the result does not depend on the grid after
    // this.
    DS_FreeAll();
    return rows;
}
using Rows = std::vector<std::vector<std::string>>;

TEST(Csv, RowsFieldsAndQuotes) {
    struct Case {
        std::string text;
        Rows rows;
    } cases[] = {
        {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},           // a last line without a break
        {"a\r\n\r\n\r\nb\r\r\nc", {{"a"}, {"b"}, {"c"}}}, // empty lines are skipped
        {"\n\nx", {{"x"}}},
        {"\"x,y\"\r\n", {{"x,y"}}},                      // a comma inside quotes
        {"\"say \"\"hi\"\"\",z", {{"say \"hi\"", "z"}}}, // doubled quotes
        {"ab\"c,d\"e,f", {{"abc,de", "f"}}},             // quotes start anywhere
        {"\"two\nlines\",x\ny,z", {{"two\nlines", "x"}, {"y", "z"}}},
        {"a,b,c\n1,2,3,4\n5", {{"a", "b", "c"}, {"1", "2", "3"}, {"5", "<0>", "<0>"}}},
        {",\n,", {{"", ""}, {"", ""}}},
        {std::string("x\0y,z", 5), {{"x"}}}, // the text ends at a NUL
    };
    // The first row sets the width: "a,b,c" gives three columns, so the 4 in "1,2,3,4" is dropped
    // and the row "5" keeps two cells unfilled.
    for (const Case& c : cases)
        EXPECT_EQ(Grid(c.text), c.rows) << c.text;
    EXPECT_EQ(Csv_CountRows("", 0), 0);
    EXPECT_EQ(Csv_CountRows("\r\n\r\n", 4), 0);
    std::string blank = "\r\n";
    // A text of blank lines alone has no rows and gives -1, not an empty grid.
    EXPECT_EQ(Csv_TextToGrid(blank.data(), blank.size()), -1);
    // A quote left open runs to the end of the text, taking the comma and the line break into one
    // field.
    std::string open = "\"never closed,\nstill";
    EXPECT_EQ(Grid(open), (Rows{{"never closed,\nstill"}}));
}

TEST(Csv, LoadCsvReadsThroughTheSandbox) {
    FileAreas areas;
    ErrorCapture errors;
    ValueKeeper keep;
    WriteBytes(areas.game + "/levels.csv", "name,score\r\nworm,12\r\n");
    WriteBytes(areas.outside + "/secret.csv", "s,e\n");
    RValue g = Call("load_csv", {keep(Str("levels.csv"))});
    ASSERT_EQ(g.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(NumOf(Call("ds_grid_width", {g})), 2);
    EXPECT_EQ(NumOf(Call("ds_grid_height", {g})), 2);
    // Column 1, row 1, both counted from 0; the field stays text and is not turned into a number.
    EXPECT_EQ(TextOf(keep(Call("ds_grid_get", {g, Num(1), Num(1)}))), "12");
    // The file was written above, so -1 here comes from the path leaving the areas, not from a
    // missing file.
    EXPECT_EQ(NumOf(Call("load_csv", {keep(Str("../outside/secret.csv"))})), -1);
    WriteBytes(areas.save + "/empty.csv", "");
    EXPECT_EQ(NumOf(Call("load_csv", {keep(Str("empty.csv"))})), -1);
    EXPECT_EQ(NumOf(Call("load_csv", {keep(Str("missing.csv"))})), -1);
    // Refused, empty and missing files all give -1 without an error; this must be checked before
    // the next call, which raises one for its argument type.
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(NumOf(Call("load_csv", {Num(3)})), -1);
    EXPECT_EQ(errors.Take(), "load_csv - parameter should be a filename");
    DS_FreeAll();
}

} // namespace
