// File handles and the file builtins: text and binary files read whole and written back into the
// save area, file and folder operations, listings and file-name parts.
#include <sys/stat.h>
#include <algorithm>
#include "files/files_support.h"
#include "Platform/MemoryManager.h"

using namespace files_test;

namespace {

class FileBuiltins : public FilesTest {
  protected:
    double N(const char* name, std::vector<RValue> args) { return NumOf(Call(name, std::move(args))); }
    std::string T(const char* name, std::vector<RValue> args) {
        return TextOf(keep(Call(name, std::move(args))));
    }
    // Every name a listing gives, in the order found.
    std::vector<std::string> Listed(const char* mask, int attributes) {
        std::vector<std::string> names;
        for (std::string n = T("file_find_first", {S(mask), Num(attributes)}); !n.empty();
             n = T("file_find_next", {}))
            names.push_back(n);
        Call("file_find_close");
        return names;
    }
    std::vector<std::string> ListedSorted(const char* mask, int attributes) {
        std::vector<std::string> names = Listed(mask, attributes);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileBuiltins, ReadingText) {
    WriteBytes(areas.game + "/numbers.txt", "12.5 7\r\nabc");
    const double f = N("file_text_open_read", {S("numbers.txt")});
    ASSERT_GE(f, 1);
    EXPECT_EQ(N("file_text_read_real", {Num(f)}), 12.5);
    EXPECT_EQ(N("file_text_read_real", {Num(f)}), 7);
    EXPECT_EQ(N("file_text_eoln", {Num(f)}), 1);
    EXPECT_EQ(T("file_text_readln", {Num(f)}), "\r\n");
    EXPECT_EQ(N("file_text_read_real", {Num(f)}), 0) << "no number here";
    EXPECT_EQ(T("file_text_read_string", {Num(f)}), "abc");
    EXPECT_EQ(N("file_text_eof", {Num(f)}), 1);
    EXPECT_EQ(T("file_text_readln", {Num(f)}), "");
    EXPECT_EQ(N("file_text_close", {Num(f)}), 0);
    EXPECT_EQ(N("file_text_eof", {Num(f)}), 0);
    EXPECT_EQ(errors.Take(), "File is not opened for reading.");
    EXPECT_EQ(N("file_text_open_read", {S("missing.txt")}), -1);
    EXPECT_NE(console.Debug().find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
    WriteBytes(areas.outside + "/secret.txt", "secret");
    EXPECT_EQ(N("file_text_open_read", {S("../outside/secret.txt")}), -1);
    // A byte-order mark is skipped when reading and kept when appending.
    WriteBytes(areas.save + "/bom.txt", "\xEF\xBB\xBFline\r\n");
    const double b = N("file_text_open_read", {S("bom.txt")});
    EXPECT_EQ(T("file_text_read_string", {Num(b)}), "line");
    Call("file_text_close", {Num(b)});
    const double a = N("file_text_open_append", {S("bom.txt")});
    Call("file_text_write_string", {Num(a), S("more")});
    EXPECT_EQ(N("file_text_close", {Num(a)}), 1);
    EXPECT_EQ(ReadBytes(areas.save + "/bom.txt"), "\xEF\xBB\xBFline\r\nmore");
    const double s = N("file_text_open_from_string", {S("x,y\nz")});
    EXPECT_EQ(T("file_text_read_string", {Num(s)}), "x,y");
    Call("file_text_close", {Num(s)});
    EXPECT_EQ(N("file_text_open_from_string", {Num(4)}), -1);
    EXPECT_TRUE(errors.messages.empty());
}

// A file longer than a file handle can hold (2^31 - 1 bytes) does not open, and is not read first.
TEST_F(FileBuiltins, FilesLongerThanAHandleHoldsDoNotOpen) {
    const std::string path = areas.game + "/huge.txt";
    WriteBytes(path, "");
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 31), 0);
    const uint64_t peak = std::max<uint64_t>(MemGetPeakUsage(), static_cast<uint64_t>(MemGetTotalInUse()));
    EXPECT_EQ(N("file_text_open_read", {S("huge.txt")}), -1);
    EXPECT_EQ(N("file_bin_open", {S("huge.txt"), Num(0)}), -1);
    EXPECT_LT(MemGetPeakUsage(), peak + (64u << 20));
    // Opened to add to it or to change it in place, such a file does not open either: it was once
    // taken as empty and replaced on close by the few bytes written.
    const std::string saved = areas.save + "/huge.sav";
    WriteBytes(saved, "");
    ASSERT_EQ(truncate(saved.c_str(), off_t{1} << 31), 0);
    const double a = N("file_text_open_append", {S("huge.sav")});
    if (a > 0) Call("file_text_write_string", {Num(a), S("more")}), Call("file_text_close", {Num(a)});
    const double rw = N("file_bin_open", {S("huge.sav"), Num(2)});
    if (rw > 0) Call("file_bin_write_byte", {Num(rw), Num(1)}), Call("file_bin_close", {Num(rw)});
    EXPECT_EQ(a, -1);
    EXPECT_EQ(rw, -1);
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{1} << 31);
    EXPECT_NE(console.Debug().find("Error opening binary file huge.sav\n"), std::string::npos);
}

TEST_F(FileBuiltins, WritingText) {
    const double f = N("file_text_open_write", {S("out/notes.txt")});
    ASSERT_GE(f, 1);
    Call("file_text_write_string", {Num(f), S("\none\ntwo\r\nthree")});
    Call("file_text_writeln", {Num(f)});
    Call("file_text_write_real", {Num(f), Num(0.1)});
    keep(Call("file_text_read_string", {Num(f)}));
    EXPECT_EQ(errors.Take(), "File is not opened for reading.");
    EXPECT_EQ(N("file_text_close", {Num(f)}), 1);
    EXPECT_EQ(ReadBytes(areas.save + "/out/notes.txt"), "\r\none\r\ntwo\r\nthree\r\n0.1 ");
    Call("file_text_write_string", {Num(f), S("late")});
    EXPECT_EQ(errors.Take(), "File not opened for writing.");
    Call("file_text_close", {Num(40)});
    EXPECT_EQ(errors.Take(), "Trying to close text file that has not been opened.");
    // A game-folder file opened for appending is copied into the save area; the game folder
    // stays as it was.
    WriteBytes(areas.game + "/log.txt", "shipped\r\n");
    const double a = N("file_text_open_append", {S("log.txt")});
    Call("file_text_write_string", {Num(a), S("added")});
    Call("file_text_close", {Num(a)});
    EXPECT_EQ(ReadBytes(areas.save + "/log.txt"), "shipped\r\nadded");
    EXPECT_EQ(ReadBytes(areas.game + "/log.txt"), "shipped\r\n");
    // Names that leave the areas open nothing.
    EXPECT_EQ(N("file_text_open_write", {S(areas.outside + "/x.txt")}), -1);
    EXPECT_TRUE(ListTree(areas.outside).empty());
}

// Names up to the longest a folder takes are written, whatever room the write's temporary needs.
TEST_F(FileBuiltins, TheLongestFileNamesAreWritten) {
    for (size_t length : {200, 240, 255}) {
        const std::string name(length, 'n');
        const double f = N("file_text_open_write", {S(name)});
        Call("file_text_write_string", {Num(f), S("kept")});
        EXPECT_EQ(N("file_text_close", {Num(f)}), 1) << length;
        EXPECT_EQ(ReadBytes(areas.save + "/" + name), "kept") << length;
    }
    EXPECT_EQ(ListTree(areas.save).size(), 3u) << "no temporaries left behind";
}

TEST_F(FileBuiltins, BinaryFiles) {
    WriteBytes(areas.game + "/data.bin", "ABCDEF");
    const double r = N("file_bin_open", {S("data.bin"), Num(0)});
    EXPECT_EQ(N("file_bin_size", {Num(r)}), 6);
    Call("file_bin_seek", {Num(r), Num(4)});
    EXPECT_EQ(N("file_bin_read_byte", {Num(r)}), 'E');
    EXPECT_EQ(N("file_bin_position", {Num(r)}), 5);
    Call("file_bin_write_byte", {Num(r), Num('z')}); // mode 0 writes nothing
    EXPECT_EQ(N("file_bin_close", {Num(r)}), 0);
    EXPECT_FALSE(Exists(areas.save + "/data.bin"));
    // Mode 2 keeps the loaded bytes and overwrites only what it writes; the file lands in the
    // save area and the game folder is unchanged.
    const double rw = N("file_bin_open", {S("data.bin"), Num(2)});
    Call("file_bin_write_byte", {Num(rw), Num('a' + 256)});
    EXPECT_EQ(N("file_bin_close", {Num(rw)}), 1);
    EXPECT_EQ(ReadBytes(areas.save + "/data.bin"), "aBCDEF");
    EXPECT_EQ(ReadBytes(areas.game + "/data.bin"), "ABCDEF");
    // A byte written at the end grows the file by one; reading on from there finds its end.
    const double grown = N("file_bin_open", {S("data.bin"), Num(2)});
    Call("file_bin_seek", {Num(grown), Num(6)});
    Call("file_bin_write_byte", {Num(grown), Num('G')});
    EXPECT_EQ(N("file_bin_size", {Num(grown)}), 7);
    EXPECT_EQ(N("file_bin_read_byte", {Num(grown)}), 0);
    EXPECT_EQ(errors.Take(), "Error reading byte.");
    EXPECT_EQ(N("file_bin_close", {Num(grown)}), 1);
    EXPECT_EQ(ReadBytes(areas.save + "/data.bin"), "aBCDEFG");
    const double w = N("file_bin_open", {S("new.bin"), Num(1)});
    EXPECT_EQ(N("file_bin_read_byte", {Num(w)}), 0);
    EXPECT_EQ(errors.Take(), "Error reading byte.");
    Call("file_bin_seek", {Num(w), Num(3)});
    Call("file_bin_write_byte", {Num(w), Num(9)});
    EXPECT_EQ(N("file_bin_size", {Num(w)}), 4);
    Call("file_bin_rewrite", {Num(w)});
    EXPECT_EQ(ReadBytes(areas.save + "/new.bin"), std::string("\0\0\0\x09", 4));
    Call("file_bin_write_byte", {Num(w), Num(1)});
    Call("file_bin_close", {Num(w)});
    EXPECT_EQ(ReadBytes(areas.save + "/new.bin"), "\x01");
    Call("file_bin_close", {Num(w)});
    EXPECT_EQ(errors.Take(), "Trying to close unopened file.");
    Call("file_bin_size", {Num(0)});
    EXPECT_EQ(errors.Take(), "File is not opened.");
}

TEST_F(FileBuiltins, ThirtyOneHandlesOfEachKind) {
    std::vector<double> handles;
    for (int i = 0; i < 31; ++i)
        handles.push_back(N("file_bin_open", {S("f" + std::to_string(i)), Num(1)}));
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 31);
    EXPECT_EQ(N("file_bin_open", {S("one.more"), Num(1)}), -1);
    EXPECT_EQ(errors.Take(), "Cannot open another file (maximum exceeded).");
    Call("file_bin_close", {Num(7)});
    EXPECT_EQ(N("file_bin_open", {S("again"), Num(1)}), 7);
    for (int i = 0; i < 31; ++i)
        N("file_text_open_write", {S("t" + std::to_string(i))});
    EXPECT_EQ(N("file_text_open_write", {S("t.more")}), -1);
    EXPECT_EQ(errors.Take(), "Cannot open another file (maximum exceeded).");
    // Shutdown writes the binary files back and drops the text files.
    File_CloseAll();
    EXPECT_TRUE(Exists(areas.save + "/f0"));
    EXPECT_TRUE(Exists(areas.save + "/again"));
    EXPECT_FALSE(Exists(areas.save + "/t0"));
}

TEST_F(FileBuiltins, FilesAndFolders) {
    WriteBytes(areas.game + "/shipped.txt", "ship");
    WriteBytes(areas.outside + "/secret.txt", "secret");
    EXPECT_EQ(N("file_exists", {S("shipped.txt")}), 1);
    EXPECT_EQ(N("file_exists", {S("../outside/secret.txt")}), 0);
    EXPECT_EQ(N("file_exists", {S(areas.outside + "/secret.txt")}), 0);
    EXPECT_EQ(N("file_copy", {S("shipped.txt"), S("copies/one.txt")}), 0);
    EXPECT_EQ(ReadBytes(areas.save + "/copies/one.txt"), "ship");
    EXPECT_EQ(N("file_copy", {S("../outside/secret.txt"), S("stolen.txt")}), -1);
    EXPECT_NE(console.Debug().find("Unable to open source file ../outside/secret.txt\n"), std::string::npos);
    EXPECT_EQ(N("file_copy", {S("shipped.txt"), S("../../outside/planted.txt")}), -1);
    EXPECT_EQ(N("file_rename", {S("copies/one.txt"), S("copies/two.txt")}), 1);
    EXPECT_EQ(N("file_rename", {S("copies/two.txt"), S("../../outside/moved.txt")}), 0);
    EXPECT_EQ(N("file_delete", {S("shipped.txt")}), 0) << "bundle files are never deleted";
    EXPECT_EQ(N("file_delete", {S("copies/two.txt")}), 1);
    EXPECT_EQ(N("directory_create", {S("a/b/c")}), 1);
    EXPECT_EQ(N("directory_exists", {S("a/b")}), 1);
    EXPECT_EQ(N("directory_exists", {S("../outside")}), 0);
    WriteBytes(areas.save + "/a/b/c/file", "x");
    Call("directory_destroy", {S("a")});
    EXPECT_EQ(N("directory_exists", {S("a")}), 0);
    Call("directory_destroy", {S("../../outside")});
    EXPECT_TRUE(Exists(areas.outside + "/secret.txt"));
    EXPECT_EQ(ListTree(areas.outside), (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(N("file_attributes", {S("shipped.txt"), Num(0xFF)}), 32);
    EXPECT_EQ(N("file_attributes", {S("copies"), Num(0xFF)}), 16);
    WriteBytes(areas.save + "/.hidden", "");
    chmod((areas.save + "/.hidden").c_str(), 0444);
    EXPECT_EQ(N("file_attributes", {S(".hidden"), Num(3)}), 3);
    EXPECT_EQ(N("file_attributes", {S("missing"), Num(0xFF)}), 0);
    EXPECT_TRUE(errors.messages.empty());
}

// A folder tree as deep as names allow, made by the game itself, goes whole (the walk once stopped
// 256 folders down and left the tree in place); files beside it stay.
TEST_F(FileBuiltins, DeepFolderTreesAreDestroyedWhole) {
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "d/";
    ASSERT_EQ(N("directory_create", {S(deep)}), 1);
    WriteBytes(areas.save + "/" + deep + "bottom.txt", "b");
    WriteBytes(areas.save + "/d/d/top.txt", "t");
    WriteBytes(areas.save + "/beside.txt", "keep");
    WriteBytes(areas.outside + "/keep.txt", "keep");
    ASSERT_EQ(symlink(areas.outside.c_str(), (areas.save + "/" + deep + "out").c_str()), 0);
    Call("directory_destroy", {S("d")});
    EXPECT_EQ(ListTree(areas.outside), (std::vector<std::string>{"keep.txt"})) << "links are not entered";
    EXPECT_EQ(N("directory_exists", {S("d")}), 0);
    EXPECT_EQ(ListTree(areas.save), (std::vector<std::string>{"beside.txt"}));
}

TEST_F(FileBuiltins, FolderListings) {
    WriteBytes(areas.save + "/one.sav", "");
    WriteBytes(areas.save + "/two.sav", "");
    WriteBytes(areas.game + "/two.sav", ""); // in both areas: listed once
    WriteBytes(areas.game + "/three.sav", "");
    WriteBytes(areas.save + "/other.txt", "");
    CreateDirectoryTree((areas.save + "/dir.sav").c_str());
    chmod((areas.save + "/one.sav").c_str(), 0444);
    using Names = std::vector<std::string>;
    EXPECT_EQ(ListedSorted("*.sav", 0), (Names{"one.sav", "three.sav", "two.sav"}));
    EXPECT_EQ(ListedSorted("*.sav", 16), (Names{"dir.sav", "one.sav", "three.sav", "two.sav"}));
    EXPECT_EQ(ListedSorted("*.sav", 1), (Names{"one.sav"}));
    EXPECT_EQ(ListedSorted("*.*", 0), (Names{"one.sav", "other.txt", "three.sav", "two.sav"}));
    EXPECT_EQ(ListedSorted("../outside/*", 0), Names{});
    EXPECT_EQ(T("file_find_next", {}), "");
}

// A name with a leading dot counts as hidden: a wildcard matches it as it matches any name, so the hidden
// attribute finds it and a listing of every file shows it (no mask found it, so a search for hidden
// files gave nothing while file_attributes called the same file hidden).
TEST_F(FileBuiltins, HiddenFilesAreListed) {
    WriteBytes(areas.save + "/.slot.sav", "");
    WriteBytes(areas.save + "/shown.sav", "");
    WriteBytes(areas.game + "/.shipped.sav", "");
    const struct {
        const char* mask;
        int attributes;
        std::vector<std::string> names;
    } cases[] = {
        {"*.sav", 2, {".shipped.sav", ".slot.sav"}},
        {"*", 0, {".shipped.sav", ".slot.sav", "shown.sav"}},
        {"*.*", 0, {".shipped.sav", ".slot.sav", "shown.sav"}},
        {".s*", 0, {".shipped.sav", ".slot.sav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(ListedSorted(c.mask, c.attributes), c.names);
    }
    EXPECT_EQ(N("file_attributes", {S(".slot.sav"), Num(2)}), 2);
}

// Only "*" and "?" stand for other characters in a mask: a bracket is a character of the name, so a save
// named with brackets is found by its own name (a bracket pair was read as a set of characters).
TEST_F(FileBuiltins, BracketsInAMaskAreCharactersOfTheName) {
    WriteBytes(areas.save + "/slot[1].sav", "");
    WriteBytes(areas.save + "/slot1.sav", "");
    WriteBytes(areas.save + "/slot[2.sav", "");
    const struct {
        const char* mask;
        std::vector<std::string> names;
    } cases[] = {
        {"slot[1].sav", {"slot[1].sav"}},
        {"slot[?].sav", {"slot[1].sav"}},
        {"slot[*", {"slot[1].sav", "slot[2.sav"}},
        {"slot?.sav", {"slot1.sav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(ListedSorted(c.mask, 0), c.names);
    }
}

// "?" in a mask stands for one character of the name, however many bytes it takes (it stood for one byte,
// so a save named with an accented letter needed two of them).
TEST_F(FileBuiltins, AQuestionMarkStandsForOneCharacter) {
    WriteBytes(areas.save + "/\xC3\xA9.sav", "");         // e with an acute accent: two bytes
    WriteBytes(areas.save + "/\xF0\x9F\x90\x9B.sav", ""); // a worm: four bytes
    WriteBytes(areas.save + "/ab.sav", "");
    const struct {
        const char* mask;
        std::vector<std::string> names;
    } cases[] = {
        {"?.sav", {"\xC3\xA9.sav", "\xF0\x9F\x90\x9B.sav"}},
        {"??.sav", {"ab.sav"}},
        {"*\xC3\xA9*", {"\xC3\xA9.sav"}},
        {"?.s?v", {"\xC3\xA9.sav", "\xF0\x9F\x90\x9B.sav"}},
        {"*?.sav", {"ab.sav", "\xC3\xA9.sav", "\xF0\x9F\x90\x9B.sav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(ListedSorted(c.mask, 0), c.names);
    }
}

// A folder of 50,000 saves is listed in processor time that grows with its names, not with their
// square (each name was once compared with every name listed before it: 17 s for 100,000).
TEST_F(FileBuiltins, LargeFoldersAreListedQuickly) {
    constexpr int kFiles = 50000;
    CreateDirectoryTree((areas.save + "/many").c_str());
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/many/f%05d.sav", i);
        FILE* f = fopen((areas.save + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    WriteBytes(areas.game + "/many/f00007.sav", ""); // in both areas: listed once
    WriteBytes(areas.game + "/many/shipped.sav", "");
    const double start = ThreadCpuSeconds();
    std::vector<std::string> names = Listed("many/*.sav", 0);
    const double seconds = ThreadCpuSeconds() - start;
    EXPECT_EQ(names.size(), kFiles + 1u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "each name once";
    EXPECT_EQ(names.back(), "shipped.sav");
    EXPECT_LT(seconds, 1.5) << "processor seconds to list the folder";
}

TEST_F(FileBuiltins, FileNameParts) {
    struct Case {
        const char* builtin;
        std::vector<const char*> args;
        const char* result;
    } cases[] = {
        {"filename_change_ext", {"save.dat", ".txt"}, "save.txt"},
        {"filename_change_ext", {"save.dat", "txt"}, "savetxt"},
        {"filename_change_ext", {"save", "txt"}, "save.txt"},
        {"filename_change_ext", {"save", ""}, "save"},
        {"filename_name", {"dir\\sub/file.txt"}, "file.txt"},
        {"filename_ext", {"dir.v2/file"}, ".v2/file"},
        {"filename_ext", {"noext"}, ""},
        {"filename_drive", {"C:\\games\\a.txt"}, "C:"},
        {"filename_drive", {"/games/a.txt"}, ""},
        {"filename_dir", {"dir/sub/file.txt"}, "dir/sub"},
        {"filename_path", {"dir/sub/file.txt"}, "dir/sub/"},
        {"filename_path", {""}, ""},
        {"filename_dir", {"nowhere.txt"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (const char* a : c.args)
            args.push_back(S(a));
        EXPECT_EQ(T(c.builtin, args), c.result) << c.builtin << " " << c.args[0];
    }
    WriteBytes(areas.save + "/here.txt", "");
    EXPECT_EQ(T("filename_dir", {S("here.txt")}), areas.save);
    EXPECT_EQ(T("filename_path", {S("here.txt")}), areas.save + "/");
}

} // namespace
