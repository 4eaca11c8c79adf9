#include "platform/command_log.h"

#include "platform/visible_text.h"

namespace velnosta {

std::string command_log_line(std::string_view time, const CommandRecord& record, std::string_view backing) {
    std::string line;
    for (const std::string_view field : {time, std::string_view(record.file), std::string_view(record.drive), backing,
                                         std::string_view(record.command)})
        line += visible_text(field) + "\t";
    return line + command_result_text(record.result) + "\n";
}

}  // namespace velnosta
