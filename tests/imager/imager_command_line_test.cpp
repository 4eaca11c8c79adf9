// The host imaging program's command lines: every switch velnosta composes
// for ZOLKA, DCP, DCU, DK and DUP98, DCU's /K form, the refused names and bad
// lines; and DK, DUP98, DLH and VFL files run through the program as
// velnosta's command lines give them.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imager/command_line.h"
#include "imager/imager.h"
#include "support/outcome_words.h"
#include "support/test_support.h"
#include "version.h"

namespace velnosta::imager {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) out.push_back(word);
    return out;
}

struct Expected {
    bool verify = false;
    bool all_tracks = false;
    bool time_display = false;
    bool bell = false;
    bool bell_on_failure = false;
    bool format = false;
};

TEST(ImagerCommandLine, AcceptsTheLinesVelnostaComposes) {
    struct Case {
        const char* program;
        const char* line;  // the arguments after the program's name
        const char* file;
        char letter;
        int unit;
        Expected options;
    };
    const Case cases[] = {
        // The defaults of each tool, as velnosta composes them.
        {"zolka", "/fd /f GAME.HDM a:", "GAME.HDM", 'a', 0, {.format = true}},
        {"dcp", "-t -e -b GAME.DCP a:", "GAME.DCP", 'a', 0, {false, false, true, true}},
        {"dcu", "/K @GAME.DCU,1", "GAME.DCU", 0, 1, {false, false, false, false, true}},
        // Every switch on.
        {"zolka", "/fd /v /f /r /fa /i GAME.HDM b:", "GAME.HDM", 'b', 0, {.verify = true, .format = true}},
        {"dcp", "-f -a -c -s -o -u -n -t -e -b GAME.DCP c:", "GAME.DCP", 'c', 0, {true, true, true, true, false, true}},
        {"dcu", "-a -f -c -e -x -b -w /K @GAME.DCU,7", "GAME.DCU", 0, 7, {true, true, false, false, false, true}},
        // Each meaning alone.
        {"zolka", "/fd GAME.HDM a:", "GAME.HDM", 'a', 0, {}},
        {"zolka", "/fd /fa GAME.HDM a:", "GAME.HDM", 'a', 0, {.format = true}},
        {"zolka", "/fd /i /r GAME.HDM a:", "GAME.HDM", 'a', 0, {}},  // interleave alone formats nothing
        {"dcp", "GAME.DCP a:", "GAME.DCP", 'a', 0, {}},
        {"dcp", "-c GAME.DCP a:", "GAME.DCP", 'a', 0, {true, false, false, false}},
        {"dcp", "-a GAME.DCP a:", "GAME.DCP", 'a', 0, {false, true, false, false}},
        {"dcp", "-t GAME.DCP a:", "GAME.DCP", 'a', 0, {false, false, true, false}},
        {"dcp", "-f GAME.DCP a:", "GAME.DCP", 'a', 0, {.format = true}},
        {"dcp", "-s -o -u -n -e GAME.DCP a:", "GAME.DCP", 'a', 0, {}},
        {"dcu", "-c /K @GAME.DCU,2", "GAME.DCU", 0, 2, {true, false, false, false, true}},
        {"dcu", "-b /K @GAME.DCU,2", "GAME.DCU", 0, 2, {}},
        {"dcu", "-e -x -w /K @GAME.DCU,3", "GAME.DCU", 0, 3, {false, false, false, false, true}},
        {"dcu", "-f /K @GAME.DCU,3", "GAME.DCU", 0, 3, {.bell_on_failure = true, .format = true}},
        // Names with a directory, a comma in DCU's list form, case-blind switches and letters.
        {"/usr/libexec/velnosta/dcp", "-C games/A.DCP Z:", "games/A.DCP", 'z', 0, {true, false, false, false}},
        {"dcu", "/k @dir/a,b.dcu,12", "dir/a,b.dcu", 0, 12, {false, false, false, false, true}},
        {"zolka", "/FD /V x.fdi a:", "x.fdi", 'a', 0, {true, false, false, false}},
        // DK and DUP98 have no verify switch: every write is read back.
        {"dk", "GAME.2HD a:", "GAME.2HD", 'a', 0, {true, false, false, false}},
        {"dk", "/C /S GAME.2HD b:", "GAME.2HD", 'b', 0, {true, false, false, false}},
        {"dk", "/s GAME.2HD A:", "GAME.2HD", 'a', 0, {true, false, false, false}},
        {"dup98", "/r GAME.DUP a:", "GAME.DUP", 'a', 0, {true, false, false, false}},
        {"/usr/libexec/velnosta/dup98", "/R dir/GAME.DUP c:", "dir/GAME.DUP", 'c', 0, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.line);
        const Invocation invocation = parse_invocation(c.program, words(c.line));
        ASSERT_EQ(invocation.refusal, ExitStatus::written) << invocation.message;
        EXPECT_EQ(invocation.image_path, c.file);
        EXPECT_EQ(invocation.drive.letter, c.letter);
        EXPECT_EQ(invocation.drive.unit, c.unit);
        EXPECT_EQ(invocation.options.verify, c.options.verify);
        EXPECT_EQ(invocation.options.all_tracks, c.options.all_tracks);
        EXPECT_EQ(invocation.options.time_display, c.options.time_display);
        EXPECT_EQ(invocation.options.bell, c.options.bell);
        EXPECT_EQ(invocation.options.bell_on_failure, c.options.bell_on_failure);
        EXPECT_EQ(invocation.options.format, c.options.format);
    }
}

TEST(ImagerCommandLine, RefusesBadLinesWithTheUsage) {
    struct Case {
        const char* program;
        const char* line;
    };
    const Case cases[] = {
        {"zolka", ""},
        {"zolka", "/f GAME.HDM a:"},      // not the floppy-disk write
        {"zolka", "/fd GAME.HDM"},        // no drive
        {"zolka", "/fd /x GAME.HDM a:"},  // no such switch
        {"zolka", "/fd GAME.HDM a"},      // a drive without its colon
        {"zolka", "/fd GAME.HDM ab:"},    // not one letter
        {"dcp", "-c -t"},                 // switches only
        {"dcp", "-v GAME.DCP a:"},        // ZOLKA's verify is no DCP switch
        {"dcp", "/v GAME.DCP a:"},
        {"dcp", "GAME.DCP 1:"},
        {"dcp", "-t -e -b a:"},     // an empty file name: the shell drops the word
        {"dcp", "GAME.DCP a: b:"},  // a file where a switch belongs
        {"dcu", "GAME.DCU a:"},     // DCU takes the unit, not a letter
        {"dcu", "/K GAME.DCU,1"},   // no '@'
        {"dcu", "/K @GAME.DCU"},    // no unit
        {"dcu", "/K @GAME.DCU,"},
        {"dcu", "/K @GAME.DCU,0"},
        {"dcu", "/K @GAME.DCU,01"},
        {"dcu", "/K @GAME.DCU,x"},
        {"dcu", "/K @GAME.DCU,123"},
        {"dcu", "/K @,1"},             // no file
        {"dcu", "-s /K @GAME.DCU,1"},  // DCP's switch
        {"dcu", "@GAME.DCU,1 /K"},
        {"velnosta-imager", "GAME.HDM a:"},  // not started under a tool's name
        {"zolka.sh", "/fd GAME.HDM a:"},
        {"dk", "GAME.2HD"},              // no drive
        {"dk", "/C /S a:"},              // no file
        {"dk", "/V GAME.2HD a:"},        // no such switch
        {"dk", "-c GAME.2HD a:"},        // DCP's form
        {"dup98", "GAME.DUP a:"},        // not the restore (/r)
        {"dup98", "/r /r GAME.DUP"},     // no drive
        {"dup98", "/r /v GAME.DUP a:"},  // no such switch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.line);
        const Invocation invocation = parse_invocation(c.program, words(c.line));
        EXPECT_EQ(invocation.refusal, ExitStatus::usage);
        EXPECT_FALSE(invocation.message.english.empty());
        EXPECT_EQ(invocation.message.english.back(), '\n');
    }
}

TEST(ImagerCommandLine, RefusalsShowControlBytesEscaped) {
    const Invocation name = parse_invocation("/x/zol\x1B[2Jka", words("/fd GAME.HDM a:"));
    EXPECT_NE(name.message.english.find("'zol\\x1B[2Jka'"), std::string::npos) << name.message;
    const Invocation word = parse_invocation("dcp", std::vector<std::string>{"-\x1B]0;t\a", "GAME.DCP", "a:"});
    EXPECT_NE(word.message.english.find("'-\\x1B]0;t\\x07'"), std::string::npos) << word.message;
    EXPECT_EQ(word.message.english.find('\x1B'), std::string::npos);
}

TEST(ImagerCommandLine, DlhAndVflAreRefusedWithTheirOwnStatusAndReason) {
    struct Case {
        const char* program;
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"dlh", "e /l0 /g0 GAME.DLZ a:", "a DLZ file is packed in a form with no public description"},
        {"/usr/libexec/velnosta/vfl", "r a: GAME.VFL -v", "the VFL format has no public description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Invocation invocation = parse_invocation(c.program, words(c.line));
        EXPECT_EQ(invocation.refusal, ExitStatus::no_public_format);
        EXPECT_NE(invocation.message.english.find(c.reason), std::string::npos) << invocation.message;
        EXPECT_NE(invocation.message.english.find("on PATH"), std::string::npos);
    }
}

TEST(ImagerCommandLine, TheUsageListsEveryOneOfTheToolsSwitches) {
    std::set<std::string> seen;
    for (ToolId tool : {ToolId::zolka, ToolId::dcp, ToolId::dcu, ToolId::dk, ToolId::dup98}) {
        const std::string usage = usage_text(tool).english;
        std::vector<std::string_view> switches;
        if (!tool_command(tool).mode_word.empty()) switches.push_back(tool_command(tool).mode_word);
        for (const OptionRow& option : options_of(tool)) switches.push_back(option.word);
        for (const std::string_view word : switches) {
            EXPECT_NE(usage.find(" " + std::string(word) + "\t"), std::string::npos) << word;
            EXPECT_TRUE(seen.insert(std::to_string(int(tool)) + std::string(word)).second) << word;
        }
    }
    // ZOLKA's /fd and five options, DCP's ten, DCU's seven, DK's two, DUP98's /r.
    EXPECT_EQ(seen.size(), 6u + 10u + 7u + 2u + 1u);
    EXPECT_NE(usage_text(ToolId::dk).english.find("usage: dk [/C] [/S] FILE DRIVE\n"), std::string::npos);
    EXPECT_NE(usage_text(ToolId::dup98).english.find("usage: dup98 /r FILE DRIVE\n"), std::string::npos);
}

// ---- DK, DUP98, DLH and VFL files through the program ------------------------------

using Bytes = std::vector<std::uint8_t>;

struct ImagerRun {
    ExitStatus status;
    std::string out;
    std::string err;
    std::vector<ImagerOutcome> told;  // what the program told velnosta
};

ImagerRun run(const std::string& program, const std::string& line, const std::string& drives) {
    ImagerRun result{ExitStatus::written, {}, {}, {}};
    ImagerHost host;
    host.drives_variable = drives;
    host.out = [&](std::string_view text) { result.out += text; };
    host.err = [&](std::string_view text) { result.err += text; };
    host.outcome = [&](const ImagerOutcome& outcome) { result.told.push_back(outcome); };
    result.status = run_imager(program, words(line), host);
    return result;
}

// --help (or -h) and --version alone, under every name it answers to and
// its own: on standard output, with success, telling velnosta nothing; the
// help names every name and each one's command line, in lines of at most 79
// columns. Beside another argument they are the command line's.
TEST(ImagerCommandLine, HelpAndVersionUnderEveryName) {
    for (const char* program : {"velnosta-imager", "zolka", "dk", "dlh", "/usr/libexec/velnosta/vfl"}) {
        SCOPED_TRACE(program);
        for (const char* asked : {"--help", "-h"}) {
            const ImagerRun help = run(program, asked, "a:90");
            EXPECT_EQ(help.status, ExitStatus::written);
            EXPECT_EQ(help.err, "");
            EXPECT_TRUE(help.told.empty());
            EXPECT_EQ(help.out, help_text());
        }
        const ImagerRun version = run(program, "--version", "a:90");
        EXPECT_EQ(version.status, ExitStatus::written);
        EXPECT_EQ(version.out, std::string("velnosta-imager ") + kVersion + "\n");
        EXPECT_EQ(version.err, "");
    }
    const std::string help = help_text();
    EXPECT_EQ(help.rfind(std::string("velnosta-imager ") + kVersion + "\n", 0), 0u) << help;
    for (const ToolCommand& tool : tool_commands()) {
        EXPECT_NE(help.find(std::string(tool.program)), std::string::npos) << tool.program;
        if (tool.reader != ImageReader::none) {
            EXPECT_NE(help.find(usage_text(tool.tool).english), std::string::npos) << tool.program;
        }
    }
    EXPECT_NE(help.find("dlh: refused with status 3"), std::string::npos) << help;
    for (const std::string& line : velnosta::testing::lines_of(help)) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(run("zolka", "--help a:", "a:90").status, ExitStatus::usage);
    EXPECT_EQ(run("dk", "--version a:", "a:90").status, ExitStatus::bad_image) << "an image named --version";
}

// A raw dump whose every sector differs from the next.
Bytes dump_of(std::size_t bytes, std::size_t sector_bytes) {
    Bytes dump = velnosta::testing::patterned_dump<Bytes>(bytes, sector_bytes);
    dump[0] = 0;  // no jump: no boot sector
    return dump;
}

// A FAT boot sector's jump and parameter block for this geometry.
Bytes with_boot_sector(Bytes dump, unsigned sector_bytes, unsigned per_track, unsigned heads, unsigned total) {
    const auto put16 = [&](std::size_t at, unsigned value) {
        dump[at] = std::uint8_t(value);
        dump[at + 1] = std::uint8_t(value >> 8);
    };
    dump[0] = 0xEB;
    dump[1] = 0x3C;
    dump[2] = 0x90;
    put16(0x0B, sector_bytes);
    dump[0x0D] = 1;  // sectors per cluster
    put16(0x0E, 1);  // reserved sectors
    dump[0x10] = 2;  // FATs
    put16(0x11, 192);
    put16(0x13, total);
    dump[0x15] = 0xFE;
    put16(0x16, 2);
    put16(0x18, per_track);
    put16(0x1A, heads);
    for (std::size_t at = 0x1C; at < 0x24; ++at) dump[at] = 0;
    return dump;
}

constexpr std::size_t k2hd = 77 * 2 * 8 * 1024;
constexpr std::size_t k2hc = 80 * 2 * 15 * 512;

class UnpublishedFormats : public ::testing::Test {
  protected:
    void SetUp() override { velnosta::testing::write_file(drive_, ""); }
    std::string put(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ / name;
        velnosta::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    std::string drive_bytes() const { return velnosta::testing::read_file(drive_); }
    velnosta::testing::TempDir dir_;
    const std::string drive_ = dir_ / "a.img";
    const std::string drives_ = "a:90=" + drive_;
};

// DK and DUP98 files of a raw dump's size are that dump, written and always
// verified; the outcome says how the file was read.
TEST_F(UnpublishedFormats, RawDumpsAreWrittenAndVerifiedThroughDkAndDup98) {
    struct Case {
        const char* program;
        const char* switches;
        const char* file;
        Bytes image;
        const char* geometry;
    };
    const Case cases[] = {
        {"dk", "", "GAME.2HD", dump_of(k2hd, 1024), "2HD"},
        {"dk", "/C /S", "GAME.2HD", with_boot_sector(dump_of(k2hd, 1024), 1024, 8, 2, 1232), "2HD"},
        {"dup98", "/r", "GAME.DUP", dump_of(k2hd, 1024), "2HD"},
        {"dup98", "/r", "GAME.DUP", with_boot_sector(dump_of(k2hc, 512), 512, 15, 2, 2400), "2HC"},
        {"dup98", "/r", "GAME.DUP", dump_of(80 * 2 * 9 * 512, 512), "2DD720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.switches + " " + c.geometry);
        velnosta::testing::write_file(drive_, "");
        const std::string image = put(c.file, c.image);
        const ImagerRun result = run(c.program, std::string(c.switches) + " " + image + " a:", drives_);
        ASSERT_EQ(result.status, ExitStatus::written) << result.err;
        EXPECT_EQ(drive_bytes(), std::string(c.image.begin(), c.image.end()));
        const std::string g = c.geometry;
        EXPECT_NE(result.out.find(" (raw " + g + ") -> a: (" + drive_ + "): " + std::to_string(c.image.size()) +
                                  " bytes written, verified; read as a raw " + g + " dump: its size is exactly a " + g +
                                  " disk\n"),
                  std::string::npos)
            << result.out;
    }
}

// What is not certainly a raw dump is DK's or DUP98's own layout, which has
// no public description: status 3 with the reason, and the drive untouched.
TEST_F(UnpublishedFormats, FilesThatAreNotCertainlyRawDumpsAreRefusedWithTheirReason) {
    Bytes fdi_header = dump_of(k2hd, 1024);  // an FDI header over a raw dump's size
    const std::uint32_t fields[] = {0, 0x90, 4096, std::uint32_t(k2hd - 4096), 1024, 8, 2, 77};
    for (std::size_t k = 0; k < 8; ++k)
        for (std::size_t b = 0; b < 4; ++b) fdi_header[4 * k + b] = std::uint8_t(fields[k] >> (8 * b));
    struct Case {
        const char* program;
        const char* file;
        Bytes image;
        const char* reason;
    };
    const Case cases[] = {
        {"dk", "GAME.2HD", dump_of(k2hd + 1, 1024),
         "DK: a file of 1261569 bytes is no raw dump DK writes (2HD 1261568 bytes), and DK's own layout has no "
         "public description"},
        // DK writes 2HD disks only.
        {"dk", "GAME.2HD", dump_of(k2hc, 512), "DK: a file of 1228800 bytes is no raw dump DK writes"},
        {"dup98", "GAME.DUP", dump_of(1000000, 512),
         "DUP98: a file of 1000000 bytes is no raw dump DUP98 writes (2HD 1261568, 2HC 1228800, 1.44MB 1474560, "
         "2DD640 655360, 2DD720 737280, 2HD9 1419264 bytes)"},
        {"dk", "GAME.2HD", fdi_header, "DK: the file has a 2HD disk's size but carries the FDI header"},
        // A 1.44 MB disk's boot sector in a file of a 2HD dump's size: laid out otherwise.
        {"dup98", "GAME.DUP", with_boot_sector(dump_of(k2hd, 1024), 512, 18, 2, 2880),
         "DUP98: its first sector holds a FAT boot sector of 512-byte sectors, 18 per track, 2 heads, 2880 "
         "sectors, not the 2HD geometry of its size (1024-byte sectors, 8 per track, 2 heads, 1232 sectors)"},
        {"dk", "GAME.2HD", with_boot_sector(dump_of(k2hd, 1024), 1024, 9, 2, 1232),
         "DK: its first sector holds a FAT boot sector of 1024-byte sectors, 9 per track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string image = put(c.file, c.image);
        const ImagerRun result =
            run(c.program, std::string(c.program) == "dk" ? image + " a:" : "/r " + image + " a:", drives_);
        EXPECT_EQ(result.status, ExitStatus::no_public_format);
        EXPECT_NE(result.err.find(std::string(c.program) + ": no public description of this format: " + image + ": " +
                                  c.reason),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(drive_bytes(), "");
        // Row 25 holds the cause and the advice whole: the program to put on PATH, by its name.
        ASSERT_EQ(result.told.size(), 1u);
        EXPECT_EQ(result.told[0].advice, "put the real " + std::string(c.program) + " on PATH");
        velnosta::testing::expect_words_fit_row_twenty_five(result.told[0]);
    }
}

// DLH and VFL refuse without reading the file, also one of a raw dump's size.
TEST_F(UnpublishedFormats, DlhAndVflRefuseEvenARawDumpsSize) {
    const std::string dlz = put("GAME.DLZ", dump_of(k2hd, 1024));
    const std::string vfl = put("GAME.VFL", Bytes(5000, 1));
    const ImagerRun packed = run("dlh", "e /l0 /g0 " + dlz + " a:", drives_);
    EXPECT_EQ(packed.status, ExitStatus::no_public_format);
    EXPECT_EQ(packed.err,
              "dlh: a DLZ file is packed in a form with no public description, so this host cannot write it: put the "
              "real dlh on PATH\n");
    const ImagerRun other = run("vfl", "r a: " + vfl, drives_);
    EXPECT_EQ(other.status, ExitStatus::no_public_format);
    EXPECT_NE(other.err.find("vfl: the VFL format has no public description"), std::string::npos) << other.err;
    EXPECT_EQ(drive_bytes(), "");
    for (const auto& [refused, program] : {std::pair{&packed, "dlh"}, std::pair{&other, "vfl"}}) {
        ASSERT_EQ(refused->told.size(), 1u) << program;
        EXPECT_EQ(refused->told[0].advice, "put the real " + std::string(program) + " on PATH");
        velnosta::testing::expect_words_fit_row_twenty_five(refused->told[0]);
    }
}

}  // namespace
}  // namespace velnosta::imager
