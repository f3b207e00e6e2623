/*
 * Turns CSV text into a grid of strings. The rows are counted first, then the buffer is cut at its
 * line breaks and the start of each row is recorded. Both steps run CsvScan, so they agree on
 * where a row ends. Csv_TextToGrid sizes the grid from that count and the first row's fields, then
 * fills it cell by cell; a failure comes back as index -1.
 */
#include "Files/Support/Support_Csv.h"
#include "Files/Code/Code_Convert.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"

namespace {
// The line-break state shared by counting and splitting: it tells where a row ends.
struct CsvScan {
    // Set by CR so that a following LF does not end the same row twice: in "a\r\nb" the CR ends
    // the row and the LF only marks a line start.
    bool afterCR = false;
    bool atLineStart = true;
    bool quoted = false;

    // Steps over text[*i]; true when that byte ends a row. A doubled quote inside a quoted
    // section is one character (*i moves past both).
    bool Step(const char* text, size_t* i, size_t length) {
        const char c = text[*i];
        if (quoted) {
            if (c == '"') {
                if (*i + 1 < length && text[*i + 1] == '"')
                    ++*i;
                else
                    quoted = false;
            }
            return false;
        }
        bool ends = false;
        if (c == '"') {
            quoted = true;
            afterCR = atLineStart = false;
        } else if (c == '\r') {
            ends = !afterCR && !atLineStart;
            afterCR = true;
            atLineStart = false;
        } else if (c == '\n') {
            ends = !afterCR && !atLineStart;
            atLineStart = true;
            afterCR = false;
        } else {
            afterCR = atLineStart = false;
        }
        return ends;
    }
    bool InRow() const { return !afterCR && !atLineStart; }
};
} // namespace

int32_t Csv_CountRows(const char* text, size_t length) {
    if (!text || length == 0 || text[0] == 0) return 0;
    CsvScan scan;
    int64_t rows = 0;
    for (size_t i = 0; i < length && text[i]; ++i)
        if (scan.Step(text, &i, length)) ++rows;
    // A last row without a line break still counts: "a\nb" ends one row at the LF and adds the
    // second here.
    if (scan.InRow()) ++rows;
    return rows > INT32_MAX ? INT32_MAX : (int32_t)rows;
}

char** Csv_SplitRows(char* block, int32_t rowCount, size_t length) {
    if (!block || rowCount <= 0 || block[0] == 0) return nullptr;
    char** starts =
        static_cast<char**>(MemAlloc(sizeof(char*) * (uint64_t)rowCount, __FILE__, __LINE__, true));
    if (!starts) return nullptr;
    CsvScan scan;
    int32_t found = 0, ended = 0;
    for (size_t i = 0; i < length && block[i] && ended < rowCount; ++i) {
        // Read before Step, which may open or close a quoted section on this byte; a line break is
        // cut only when it lies outside quotes.
        const bool wasQuoted = scan.quoted;
        if (!wasQuoted && !scan.InRow() && block[i] != '\r' && block[i] != '\n' && found < rowCount)
            starts[found++] = block + i;
        if (scan.Step(block, &i, length)) ++ended;
        if (!wasQuoted && (block[i] == '\r' || block[i] == '\n')) block[i] = 0;
    }
    // Rows the scan did not reach (none for a block that was counted) read as empty.
    for (int32_t r = found; r < rowCount; ++r)
        starts[r] = block + length;
    return starts;
}

// The row a,"b,c",d gives 3, as the comma inside the quotes is skipped; an empty row gives 1.
int32_t Csv_CountFields(const char* row) {
    int32_t fields = 1;
    bool quoted = false;
    for (const char* p = row; *p; ++p) {
        if (*p == '"')
            quoted = !quoted; // a doubled quote toggles twice
        else if (*p == ',' && !quoted)
            ++fields;
    }
    return fields;
}

void GridCell_CopyValue(CDS_Grid* grid, RValue* cell, const RValue* value) {
    if (!grid || !cell || !value) return;
    grid->ApplyOp(DS_GRID_SET, cell, value);
}

void DsGrid_SetCellText(CDS_Grid* grid, int32_t column, int32_t row, const char* text) {
    // Fields beyond the grid's width are dropped here: after a first row of two fields, column 2
    // of a longer row is out of bounds.
    if (!grid || !text || !grid->InBounds(column, row)) return;
    RValue v;
    NewStringValue(&v, text);
    GridCell_CopyValue(grid, grid->Cell(column, row), &v);
    FreeValue(&v);
}

int32_t Csv_TextToGrid(char* block, size_t length) {
    const int32_t rows = Csv_CountRows(block, length);
    // Text made only of line breaks counts 0 rows, so this is null and no grid is created.
    char** starts = Csv_SplitRows(block, rows, length);
    if (!starts) return -1;
    RValue ref;
    DS_CreateGrid(&ref, Csv_CountFields(starts[0]), rows);
    const int32_t index = RefValueIndex(&ref);
    CDS_Grid* grid = g_DsGrids.Get(index);
    if (!grid) {
        MemFree(starts);
        return -1;
    }
    for (int32_t j = 0; j < rows; ++j)
        Csv_ParseRow(starts[j],
                     [&](int32_t column, const char* text) { DsGrid_SetCellText(grid, column, j, text); });
    MemFree(starts);
    return index;
}

int32_t LoadCsvToGrid(const char* name) {
    size_t length = 0;
    uint8_t* block = ReadGameFile(name, &length);
    if (!block) return -1;
    int32_t index = Csv_TextToGrid(reinterpret_cast<char*>(block), length);
    // The block can go now because the cells hold their own string copies.
    MemFree(block);
    return index;
}
