/*
 * Copies byte ranges of input files into one output buffer with few reads. RangeCopier::CopyTo
 * first looks for a window that already holds the range, then for one whose stream the range
 * continues and refills that; failing both, it reads straight into the output. Each copy records
 * where its stream ended, which decides how the next range is treated. The output reaches its file
 * when the buffer is full and more bytes come, so the last part needs a call of Flush.
 */
#include "copier.h"

#include <algorithm>
#include <cstring>

#include "exceptions.h"
#include "file_errors.h"

namespace quorvane {

namespace {

// The least a moving window reads, so that streaming ramps up from small blocks.
constexpr std::size_t MinWindowRead = 16 << 10;

}  // namespace

void ReadExactly(ReadableFile& file, std::uint64_t offset, unsigned char* bytes,
                 std::size_t count) {
    if (!TryReadExactly(file, offset, bytes, count)) {
        throw EndedEarlyError(file.Path(), offset + count);
    }
}

void OutputBuffer::Append(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        if (used_ == buffer_.size()) {
            Flush();
        }
        const std::size_t n = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        bytes += n;
        count -= n;
    }
}

void OutputBuffer::AppendFrom(ReadableFile& file, std::uint64_t offset, std::uint64_t count) {
    while (count > 0) {
        if (used_ == buffer_.size()) {
            Flush();
        }
        // Compared in 64 bits, so a count beyond size_t is not cut short before the minimum is
        // taken.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - used_));
        ReadExactly(file, offset, buffer_.data() + used_, n);
        used_ += n;
        offset += n;
        count -= n;
    }
}

void OutputBuffer::Flush() {
    WriteFully(file_, buffer_.data(), used_);
    used_ = 0;
}

void RangeCopier::CopyTo(std::uint64_t offset, std::uint64_t length, OutputBuffer& out) {
    const std::uint64_t end = offset + length;
    if (end > fileSize_) {
        throw BeyondEndError(file_.Path(), offset, end);
    }
    Window* window = Serving(offset, end);
    if (window == nullptr) {
        window = Continued(offset, length);
        if (window == nullptr) {
            out.AppendFrom(file_, offset, length);
            // Only the stream's end moves; the idle window keeps its bytes and can still serve
            // them. A small range starting at `end` is then taken by Continued as this window's
            // stream.
            Idle().LastEnd = end;
            return;
        }
        Load(*window, offset, length);
    }
    window->Served += length;
    window->LastEnd = end;
    lastServing_ = window;
    out.Append(window->Bytes.data() + (offset - window->Start), static_cast<std::size_t>(length));
}

RangeCopier::Window* RangeCopier::Serving(std::uint64_t offset, std::uint64_t end) {
    for (Window& window : windows_) {
        if (offset >= window.Start && end <= window.End()) {
            return &window;
        }
    }
    return nullptr;
}

RangeCopier::Window* RangeCopier::Continued(std::uint64_t offset, std::uint64_t length) {
    const std::size_t size = windows_[0].Bytes.size();
    if (fileSize_ <= size) {
        return &windows_[0];
    }
    // Keeps a range that goes through a window well within its size, which Load relies on.
    if (length > size / 2) {
        return nullptr;
    }
    for (Window& window : windows_) {
        // A gap shorter than one window still counts as forward: with 1 MiB windows, contents
        // ending at 3 MiB are continued by an offset below 4 MiB.
        if (offset == window.LastEnd || (offset >= window.End() && offset - window.End() < size)) {
            return &window;
        }
    }
    return nullptr;
}

void RangeCopier::Load(Window& window, std::uint64_t offset, std::uint64_t length) {
    const std::size_t size = window.Bytes.size();
    std::uint64_t want = fileSize_;
    if (fileSize_ <= size) {
        offset = 0;
    } else {
        // After serving 100,000 bytes the next read asks for 200,000; after 3,000 it asks for the
        // minimum of 16,384. The clamp needs windows of at least MinWindowRead bytes.
        want = std::max<std::uint64_t>(
            length, std::clamp<std::uint64_t>(2 * window.Served, MinWindowRead, size));
    }
    window.Start = offset;
    // Near the file's end this may be less than wanted, but still covers `length`, since CopyTo
    // has checked the range against the file size.
    window.Filled = static_cast<std::size_t>(std::min(want, fileSize_ - offset));
    window.Served = 0;
    ReadExactly(file_, window.Start, window.Bytes.data(), window.Filled);
}

}  // namespace quorvane
