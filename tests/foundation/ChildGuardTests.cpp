// The child guard's code runs in a process that shares the application's memory and the thread pointer of the
// thread that started it. Any call it makes outside its own file (a sanitizer's hook, or a memset the compiler
// emitted for a zeroed struct, which a sanitizer's runtime takes over) runs with that thread's state while the
// thread runs on, and corrupts it: a crash later, anywhere. Read from the guard's object file as built here.
#include "TestPaths.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/ProgramLookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tolvarine {
namespace {

struct Disassembly {
    // Each function of the object, with the symbols its code names (calls, addresses taken, relocations).
    std::map<std::string, std::set<std::string>> references;
};

// A symbol as objdump names it, without an addend ("memset-0x4", "runGuard+0x1f").
std::string withoutAddend(const std::string& symbol) {
    const auto at = symbol.find_first_of("+-", 1);
    return at == std::string::npos ? symbol : symbol.substr(0, at);
}

Disassembly read(const std::string& objdumpOutput) {
    static const std::regex function(R"(^[0-9a-f]+ <([^>]+)>:$)");
    static const std::regex named(R"(<([^>]+)>)");
    static const std::regex relocation(R"(\bR_[A-Z0-9_]+\s+(\S+))");
    Disassembly result;
    std::set<std::string>* current = nullptr;
    std::istringstream lines(objdumpOutput);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, function)) {
            current = &result.references[match[1]];
            continue;
        }
        if (current == nullptr || line.empty() || line.front() != ' ') continue;
        for (std::sregex_iterator it(line.begin(), line.end(), named), end; it != end; ++it) {
            current->insert(withoutAddend((*it)[1]));
        }
        if (std::regex_search(line, match, relocation)) current->insert(withoutAddend(match[1]));
    }
    return result;
}

// What the code reachable from the roots names outside the object's functions, as "caller -> callee".
std::vector<std::string> outsideCalls(const Disassembly& disassembly, const std::vector<std::string>& roots) {
    std::vector<std::string> found;
    std::set<std::string> seen;
    std::vector<std::string> pending = roots;
    while (!pending.empty()) {
        const auto name = pending.back();
        pending.pop_back();
        if (!seen.insert(name).second) continue;
        for (const auto& target : disassembly.references.at(name)) {
            // Sections and local labels: the file's own constants and strings.
            if (target.front() == '.') continue;
            if (disassembly.references.contains(target)) {
                pending.push_back(target);
            } else {
                found.push_back(name + " -> " + target);
            }
        }
    }
    return found;
}

TEST(ChildGuardCode, WhatTheGuardAndTheChildRunCallsNothingOutsideTheirFile) {
    // The object sits where the build tree mirrors core/foundation, compiled alone (not joined in a batch).
    const auto object = test::builtProgram("../../core/foundation/CMakeFiles/foundation.dir/src/ChildGuard.cpp.o");
    ASSERT_TRUE(std::filesystem::exists(object)) << "the child guard's object file is missing: " << object;
    ProcessRunOptions options;
    options.outputLimit = 64 << 20;
    options.timeoutSeconds = 120;
    const auto objdump =
        ProgramLookup::onSearchPathOr(EnvironmentSecretResolver::processEnvironment(), "objdump", "/usr/bin/objdump");
    const auto dump = ProcessRunner().run(objdump, {"-dr", "-w", "--no-show-raw-insn", object}, std::nullopt, options);
    ASSERT_TRUE(dump.succeeded()) << dump.stderr;
    const auto disassembly = read(dump.stdout);

    std::vector<std::string> roots;
    for (const auto& [name, references] : disassembly.references) {
        if (name.find("runGuard") != std::string::npos || name.find("startChild") != std::string::npos) {
            roots.push_back(name);
        }
    }
    ASSERT_EQ(roots.size(), 2u) << "the guard's two entry points were not found in " << object;
    EXPECT_EQ(outsideCalls(disassembly, roots), std::vector<std::string>{});

    // The reading itself finds such a call: the application's side starts the guard with library calls.
    bool startCallsOut = false;
    for (const auto& [name, references] : disassembly.references) {
        if (name.find("ChildGuard5start") != std::string::npos) {
            startCallsOut = !outsideCalls(disassembly, {name}).empty();
        }
    }
    EXPECT_TRUE(startCallsOut) << "ChildGuard::start was not found, or read as calling nothing outside the file";
}

}  // namespace
}  // namespace tolvarine
