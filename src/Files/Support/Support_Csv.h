// The CSV reader of load_csv: a comma-separated text file becomes a new ds_grid of strings.
// Fields are separated by ",", rows by CR, LF or CR LF; empty lines are skipped; a double quote
// opens a quoted section anywhere in a field, in which "" stands for one quote and commas and line
// breaks belong to the field. Values are never converted. The grid is as wide as the first row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "Files/Code/Code_Value.h"

class CDS_Grid;

// The rows of the text (its bytes up to length or the first NUL).
int32_t Csv_CountRows(const char* text, size_t length);
// Cuts the block in place (a NUL at each line break outside quotes) and answers a new runner
// array (MemFree) of rowCount row starts; null for an empty text or a row count of 0.
char** Csv_SplitRows(char* block, int32_t rowCount, size_t length);
// Fields of a row: 1 + the commas outside quoted sections.
int32_t Csv_CountFields(const char* row);
// Calls field(number, text) for each field of a row, quotes removed.
template <typename F> void Csv_ParseRow(const char* row, F&& field);

// Sets the cell to a new string holding a copy of the text; nothing for a missing grid or text
// or a cell outside the grid.
void DsGrid_SetCellText(CDS_Grid* grid, int32_t column, int32_t row, const char* text);
// Copies a value into a cell with its reference (strings and arrays counted, arrays and structs
// recorded for the collector).
void GridCell_CopyValue(CDS_Grid* grid, RValue* cell, const RValue* value);

// The grid index of the file's fields, or -1 (missing or empty file, no grid).
int32_t LoadCsvToGrid(const char* name);
// The same over text already in memory (the block is cut in place; length bytes).
int32_t Csv_TextToGrid(char* block, size_t length);

template <typename F> void Csv_ParseRow(const char* row, F&& field) {
    std::string text;
    int32_t number = 0;
    bool quoted = false;
    for (const char* p = row;; ++p) {
        const char c = *p;
        if (c == 0 || (!quoted && c == ',')) {
            field(number++, text.c_str());
            text.clear();
            if (c == 0) break;
        } else if (quoted) {
            if (c != '"')
                text += c;
            else if (p[1] == '"')
                text += *++p;
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else {
            text += c;
        }
    }
}
