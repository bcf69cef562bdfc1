// Moving bytes from input files to a new file: the buffers of a run and the copier that
// serves byte ranges of an input file through windows that stream forward through it.
// Used by every run that rebuilds an index + data pair or a file of fixed groups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file.h"

namespace quorvane {

// 1 MiB buffers keep the copy chain in the processor's caches; larger ones are slower.
inline constexpr std::size_t OutputBufferSize = 1 << 20;
inline constexpr std::size_t DataWindowSize = 1 << 20;
inline constexpr std::size_t PatchWindowSize = 4 << 20;

// Reads exactly `count` bytes at `offset`; a file that ends first was changed by another
// program during the run. Raises Exception naming the file.
void ReadExactly(ReadableFile& file, std::uint64_t offset, unsigned char* bytes, std::size_t count);

// A buffer reserved once per run. Its bytes are not cleared: each is written before it
// is read.
class Buffer {
  public:
    explicit Buffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size)), size_(size) {}
    unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

// A new file's bytes, gathered in one large buffer and written when it is full.
class OutputBuffer {
  public:
    explicit OutputBuffer(WritableFile& file) : file_(file), buffer_(OutputBufferSize) {}

    void Append(const unsigned char* bytes, std::size_t count);
    // Reads `count` bytes of `file` at `offset` straight into the buffer.
    void AppendFrom(ReadableFile& file, std::uint64_t offset, std::uint64_t count);
    // Writes out what the buffer holds.
    void Flush();

  private:
    WritableFile& file_;
    Buffer buffer_;
    std::size_t used_ = 0;
};

// Copies byte ranges of one input file to the output. Ranges that follow each other in
// the file, gaps included, are served from a window that streams forward through it, so a
// file laid out mostly in block order costs one read per window, and a file no larger
// than a window is read once. Two such streams run side by side, for files whose rewritten
// blocks were appended behind the others. A range that continues neither stream, or a
// large one, is read on its own; a range that then continues it starts a stream there, in
// the window that served least recently. A window reads at most twice what it served
// before, so input read out of order costs small reads, not whole windows.
class RangeCopier {
  public:
    RangeCopier(ReadableFile& file, std::uint64_t fileSize, std::size_t windowSize)
        : file_(file), fileSize_(fileSize), windows_{Window(windowSize), Window(windowSize)} {}

    // Appends the file's bytes [offset, offset + length) to `out`. Raises Exception when
    // they lie beyond the file's end or cannot be read.
    void CopyTo(std::uint64_t offset, std::uint64_t length, OutputBuffer& out);

  private:
    struct Window {
        explicit Window(std::size_t size) : Bytes(size) {}
        std::uint64_t End() const { return Start + Filled; }

        Buffer Bytes;
        std::uint64_t Start = 0;
        std::size_t Filled = 0;
        std::uint64_t Served = 0;   // bytes copied out of the present contents
        std::uint64_t LastEnd = 0;  // where the stream that this window follows goes on
    };

    // The window that served least recently.
    Window& Idle() { return lastServing_ == &windows_[1] ? windows_[0] : windows_[1]; }
    Window* Serving(std::uint64_t offset, std::uint64_t end);
    // The window whose stream the range continues, or nullptr.
    Window* Continued(std::uint64_t offset, std::uint64_t length);
    // Fills the window from `offset` (from the start of a file that fits it whole) with at
    // least `length` bytes.
    void Load(Window& window, std::uint64_t offset, std::uint64_t length);

    ReadableFile& file_;
    std::uint64_t fileSize_;
    std::array<Window, 2> windows_;
    const Window* lastServing_ = nullptr;
};

}  // namespace quorvane
