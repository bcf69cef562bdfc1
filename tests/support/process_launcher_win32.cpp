/*
 * Runs a program through CreateProcessA and collects its output and exit code. The constructor
 * quotes the arguments into one command line, gives the child its pipe ends and keeps the others;
 * ReadLine() may take lines before Wait() reads the rest. Wait() closes the input first, then
 * reads both outputs to their end before it asks for the exit code, and later calls return the
 * stored result. Null marks an absent or closed handle.
 */
#include "process_launcher.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

namespace quorvane::testing {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted, with the
// backslashes before a quote doubled; the parser takes a double-byte character whole, so
// its second byte is no backslash even where it has a backslash's code.
std::string Quote(const std::string& arg) {
    // Backslashes are held back until the next character shows whether they precede a quote: a\"b
    // becomes "a\\\"b", with 2 * 1 + 1 backslashes, while the one in C:\dir stays single.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char c = arg[i];
        if (::IsDBCSLeadByte(static_cast<unsigned char>(c)) && i + 1 < arg.size()) {
            quoted.append(backslashes, '\\');
            backslashes = 0;
            quoted += c;
            quoted += arg[++i];
            continue;
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// Everything until the pipe's other end is closed.
std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

void Close(void*& handle) {
    if (handle != nullptr) {
        ::CloseHandle(handle);
        handle = nullptr;
    }
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options)
    : program_(argv.at(0)) {
    // Both ends of each pipe start inheritable; the parent's lose the flag below, since a child
    // with its own copy of inWrite would never see its input end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    HANDLE inRead = nullptr, inWrite = nullptr;
    bool piped = ::CreatePipe(&outRead, &outWrite, &inherit, 0) != 0;
    if (piped && !options.MergeErrors) {
        piped = ::CreatePipe(&errRead, &errWrite, &inherit, 0) != 0;
    }
    if (piped && options.InputPipe) {
        piped = ::CreatePipe(&inRead, &inWrite, &inherit, 0) != 0;
    }
    if (!piped) {
        for (HANDLE h : {outRead, outWrite, errRead, errWrite, inRead, inWrite}) {
            if (h != nullptr) {
                ::CloseHandle(h);
            }
        }
        throw std::runtime_error("pipe failed");
    }
    // The parent's ends stay with the parent.
    for (HANDLE h : {outRead, errRead, inWrite}) {
        if (h != nullptr) {
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        }
    }
    if (!options.InputPipe) {
        inRead = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = options.MergeErrors ? outWrite : errWrite;
    std::string command = Quote(program_);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        command += ' ';
        command += Quote(argv[i]);
    }
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(program_.c_str(), command.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(outWrite);
    // The child's ends are closed here whether or not it started: while the parent kept a write
    // end open, ReadAll() would never reach the end.
    if (errWrite != nullptr) {
        ::CloseHandle(errWrite);
    }
    ::CloseHandle(inRead);
    output_ = outRead;
    errors_ = errRead;
    input_ = inWrite;
    if (started == 0) {
        // Closed by hand because the destructor does not run when the constructor throws.
        Close(output_);
        Close(errors_);
        Close(input_);
        throw std::runtime_error("cannot run " + program_);
    }
    process_ = process.hProcess;
    thread_ = process.hThread;
    started_ = true;
}

// A child that still runs is not killed: with its input closed it ends by itself, as the
// tests' helper does once nobody holds it.
Process::~Process() {
    if (started_ && !done_) {
        CloseInput();
        ::WaitForSingleObject(process_, INFINITE);
    }
    Close(input_);
    Close(output_);
    Close(errors_);
    Close(thread_);
    Close(process_);
}

bool Process::ReadByte(char& c) {
    DWORD got = 0;
    return output_ != nullptr && ::ReadFile(output_, &c, 1, &got, nullptr) != 0 && got == 1;
}

void Process::CloseInput() {
    Close(input_);
}

ProcessResult Process::Wait() {
    CloseInput();
    if (!done_) {
        // Standard error gets its own thread, because a program that fills one pipe stops until it
        // is read, and the parent would be waiting on the other. With MergeErrors errors_ is null
        // and no thread starts.
        std::thread errReader;
        if (errors_ != nullptr) {
            errReader = std::thread([this] { result_.Stderr = ReadAll(errors_); });
        }
        result_.Stdout += ReadAll(output_);
        if (errReader.joinable()) {
            errReader.join();
        }
        ::WaitForSingleObject(process_, INFINITE);
        // Asked for only after the process has ended; before that the code would be STILL_ACTIVE.
        DWORD status = 0;
        ::GetExitCodeProcess(process_, &status);
        result_.Exited = true;
        // A code above the int range turns negative: 0xC0000005 becomes -1073741819.
        result_.Code = static_cast<int>(status);
        done_ = true;
    }
    return result_;
}

}  // namespace quorvane::testing
