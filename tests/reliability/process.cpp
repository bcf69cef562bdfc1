#include "process.h"

namespace quorvane::testing {

std::string ConverterProgram() {
    return QUORVANE_CONVERTER;
}

std::vector<std::string> ConverterCommand(const std::string& patch, const std::string& index,
                                          const std::string& data) {
    return {ConverterProgram(), patch, index, data};
}

std::vector<std::string> FoldCommand(const std::string& patch, const std::string& dir,
                                     const std::vector<std::string>& options) {
    std::vector<std::string> command = {QUORVANE_FOLD};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(patch);
    command.push_back(dir);
    return command;
}

std::vector<std::string> SampleCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {QUORVANE_SAMPLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string SyncfsProbe() {
    return QUORVANE_SYNCFS_PROBE;
}

}  // namespace quorvane::testing
