#pragma once
// Files read as MS-DOS reads text: a reader of bytes, and the text made of them.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnosta {

// A file open for reading, read from its start to its end.
class FileReader {
  public:
    virtual ~FileReader() = default;
    // Fills `into` from the file: the bytes read, 0 at the end; on a failure 0
    // with the errno in `error`.
    virtual std::size_t read(std::span<char> into, int& error) = 0;
};

struct OpenedFile {
    std::unique_ptr<FileReader> reader;
    int error = 0;  // the errno when there is no reader
};

// A file read in mode "rt", as MS-DOS reads text: CR bytes dropped, Ctrl-Z
// ends the text. Read in pieces, so memory does not grow with the file.
class TextFile {
  public:
    explicit TextFile(std::unique_ptr<FileReader> reader) : reader_(std::move(reader)) {}

    // The next piece of the text into `piece`: it ends after a line feed,
    // after `limit` characters or at the end; false once the text has ended.
    bool next_piece(std::string& piece, std::size_t limit);
    // The errno of a read that failed; 0 when the text ended at the file's end or a Ctrl-Z.
    int error() const { return error_; }

  private:
    bool fill();

    std::unique_ptr<FileReader> reader_;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

// Text read in mode "rt", applied to a file's bytes.
std::string text_mode(std::string_view bytes);

}  // namespace velnosta
