#include "driver/driver.h"

namespace velnosta {

namespace {

// The extension of the last path component: from its last dot, at most four
// characters with the dot, A to Z folded to lower case; empty without a dot.
std::string image_extension(std::string_view argument) {
    const std::size_t separator = argument.find_last_of("\\/");
    const std::string_view component = separator == argument.npos ? argument : argument.substr(separator + 1);
    const std::size_t dot = component.rfind('.');
    if (dot == component.npos) return {};
    std::string extension(component.substr(dot, 4));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

struct ExtensionTool {
    const char* extension;
    ToolId tool;
};
// Applied last; they override the ZOLKA default.
constexpr ExtensionTool kLaterExtensions[] = {
    {".2hd", ToolId::dk},
    {".dlz", ToolId::dlh},
    {".dup", ToolId::dup98},
    {".vfl", ToolId::vfl},
};

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first name after the "*" of a list-file line: white space skipped, the
// name ends at white space or the end of the line; may be empty. A zero byte
// ends the line's text.
std::string list_entry(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::size_t at = 1;
    while (at < line.size() && is_white_space(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !is_white_space(line[end])) ++end;
    return std::string(line.substr(at, end - at));
}

[[noreturn]] void refuse_too_many_files(RunState& run) {
    refuse_start(run, "Too many image files: velnosta writes at most 99 in one run\n");
}

}  // namespace

void classify(RunState& run) {
    const std::string extension = run.arguments.size() > 1 ? image_extension(run.arguments[1]) : std::string();
    if (run.arguments.size() == 2 && extension == ".lst") {
        run.list_file_mode = true;
        return;
    }
    if (extension == ".dcp") run.image_family = 1;
    if (extension == ".dcu") {
        run.image_family = 2;
        run.tool = ToolId::dcu;
    }
    if (run.image_family == 0) {
        run.image_family = 3;
        run.tool = ToolId::zolka;
    }
    if (run.image_family == 1 && run.settings.dcp == 1) run.tool = ToolId::zolka;
    if (run.image_family == 1 && run.settings.dcp == 2) run.tool = ToolId::dcp;
    for (const auto& later : kLaterExtensions)
        if (extension == later.extension) run.tool = later.tool;
}

void fill_file_table(RunState& run) {
    run.files.clear();
    if (!run.list_file_mode) {
        if (run.arguments.size() - 1 > kMaxFiles) refuse_too_many_files(run);
        run.files.assign(run.arguments.begin() + 1, run.arguments.end());
        return;
    }
    const std::string& argument = run.arguments[1];
    const auto path = run.platform.find_file(argument);
    const auto text = path ? run.platform.read_text_file(*path) : std::nullopt;
    if (!text) refuse_start(run, "Can't find '" + argument + "' file\n");
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string_view line = std::string_view(*text).substr(start, end - start);
        if (!line.empty() && line[0] == '*') {
            if (run.file_count() == kMaxFiles) refuse_too_many_files(run);
            run.files.push_back(list_entry(line));
        }
        start = end + 1;
    }
}

}  // namespace velnosta
