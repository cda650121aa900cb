#pragma once
// Trend recordings described as text and written as dBase III tables through shapelib.
//
// The text, one statement a line ('#' starts a comment line):
//   field NAME TYPE WIDTH [DECIMALS]   a column (TYPE one letter: C, N, F, L, D, M...)
//   row TEXT|TEXT|...                  a record: each column's raw text, in column order
//   deleted TEXT|TEXT|...              a record marked deleted
// Texts are taken as they stand (blanks kept) and cut or padded to the column's width by the
// library; a row with fewer texts leaves the other columns blank.
#include <stdexcept>
#include <string>
#include <vector>

namespace dbfwriter {

struct Column {
    std::string name;
    char type = 'N';
    int width = 1;
    int decimals = 0;
};

struct Row {
    std::vector<std::string> texts;
    bool deleted = false;
};

struct Table {
    std::vector<Column> columns;
    std::vector<Row> rows;
};

// Throws std::runtime_error naming the line of a statement it does not understand.
Table ParseTableText(const std::string& text);
// Writes the table to `path` (its name must end in ".dbf") through a replacement file, so that a
// write that fails or is cut short leaves what was there; throws std::runtime_error on failure.
void WriteTable(const Table& table, const std::string& path);

}  // namespace dbfwriter
