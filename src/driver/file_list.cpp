#include <utility>

#include "contract/host_words.h"
#include "contract/sjis.h"
#include "driver/driver.h"

namespace velnosta {

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first name after the "*" of a list-file line, taken as the line goes
// by: white space skipped, the name ends at white space or the end of the
// line; may be empty. A zero byte ends the line's text. Lines without "*"
// are skipped unread, so only a name is ever held.
class ListLine {
  public:
    // Feeds text up to the end of one line (the line feed is not fed).
    void feed(std::string_view text) {
        for (const char c : text) {
            switch (part_) {
                case Part::start:
                    part_ = c == '*' ? Part::before_name : Part::rest;
                    entry_ = c == '*';
                    break;
                case Part::before_name:
                    if (c == '\0') {
                        part_ = Part::rest;
                    } else if (!is_white_space(c)) {
                        name_ += c;
                        part_ = Part::name;
                    }
                    break;
                case Part::name:
                    if (c == '\0' || is_white_space(c))
                        part_ = Part::rest;
                    else
                        name_ += c;
                    break;
                case Part::rest:
                    return;
            }
        }
    }
    bool started() const { return part_ != Part::start; }
    bool is_entry() const { return entry_; }
    std::string take_name() {
        part_ = Part::start;
        entry_ = false;
        return std::exchange(name_, {});
    }

  private:
    enum class Part { start, before_name, name, rest };
    Part part_ = Part::start;
    bool entry_ = false;
    std::string name_;
};

[[noreturn]] void refuse_too_many_files(RunState& run) {
    refuse_start(run, sjis(_("Too many image files: velnosta writes at most 99 in one run")) + "\n");
}

}  // namespace

void classify(RunState& run) {
    const std::string extension = run.arguments.size() > 1 ? image_extension(run.arguments[1]) : std::string();
    if (run.arguments.size() == 2 && extension == ".lst") {
        run.list_file_mode = true;
        return;
    }
    // DCP's files go to ZOLKA or DCP by the configuration, DCU's to DCU.
    if (extension == ".dcp") run.image_family = 1;
    if (extension == tool_command(ToolId::dcu).extension) run.image_family = 2;
    if (run.image_family == 0) {
        run.image_family = 3;
        run.tool = ToolId::zolka;
    }
    if (run.image_family == 1 && run.settings.dcp == 1) run.tool = ToolId::zolka;
    if (run.image_family == 1 && run.settings.dcp == 2) run.tool = ToolId::dcp;
    // Each extension a tool's row names chooses that tool, over the ZOLKA default.
    for (const ToolCommand& command : tool_commands())
        if (!command.extension.empty() && extension == command.extension) run.tool = command.tool;
}

void fill_file_table(RunState& run) {
    run.files.clear();
    if (!run.list_file_mode) {
        if (run.arguments.size() - 1 > kMaxFiles) refuse_too_many_files(run);
        run.files.assign(run.arguments.begin() + 1, run.arguments.end());
        return;
    }
    const std::string& argument = run.arguments[1];
    TextFile file = open_start_file(run, argument, FileSearch::plain);
    // Read in pieces, so that neither a long line nor a long file is held whole.
    constexpr std::size_t kPieceBytes = 4096;
    std::string piece;
    ListLine line;
    auto end_line = [&] {
        if (!line.is_entry()) {
            line.take_name();
            return;
        }
        if (run.file_count() == kMaxFiles) refuse_too_many_files(run);
        run.files.push_back(line.take_name());
    };
    while (file.next_piece(piece, kPieceBytes)) {
        const bool line_ends = piece.back() == '\n';
        line.feed(line_ends ? std::string_view(piece).substr(0, piece.size() - 1) : std::string_view(piece));
        if (line_ends) end_line();
    }
    if (file.error() != 0) refuse_unreadable(run, argument, file.error());
    if (line.started()) end_line();
}

}  // namespace velnosta
