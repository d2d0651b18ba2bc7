// A script's "#!" line read as the kernel reads it, and what env is told to run from there.
#include "hook/script_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

ScriptHead head_of(const std::string& bytes)
{
    ScriptHead head{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
    return head;
}

TEST(ScriptLine, TheInterpreterAndItsOneArgumentAsTheKernelReadsThem)
{
    struct Case {
        std::string bytes;
        ScriptKind kind;
        std::string interpreter;
        std::string argument;
    };
    const std::string name_to_the_end = "#!/" + std::string(253, 'x');
    const std::string long_argument = "#!/bin/sh " + std::string(300, 'a');
    const Case cases[] = {
        {"#!/bin/sh\nexit 0\n", ScriptKind::script, "/bin/sh", ""},
        {"#! /bin/sh -e \t\nexit 0\n", ScriptKind::script, "/bin/sh", "-e"},
        {"#!/usr/bin/env -S perl -w  \n", ScriptKind::script, "/usr/bin/env", "-S perl -w"},
        {"#!\t/bin/sh\tone  two\n", ScriptKind::script, "/bin/sh", "one  two"},
        {"#!/bin/sh", ScriptKind::script, "/bin/sh", ""},
        {"#!/bin/sh -x", ScriptKind::script, "/bin/sh", "-x"},
        {std::string("#!/bin/s\0h -x\n", 14), ScriptKind::script, "/bin/s", ""},
        {std::string("#!/bin/sh a\0b\n", 14), ScriptKind::script, "/bin/sh", "a"},
        // Cut at the kernel's 255 bytes: the argument may be cut, the name may not.
        {long_argument, ScriptKind::script, "/bin/sh", std::string(245, 'a')},
        {name_to_the_end, ScriptKind::unrunnable, "", ""},
        {"#!\n", ScriptKind::unrunnable, "", ""},
        {"#!   \t\nexit 0\n", ScriptKind::unrunnable, "", ""},
        {"\x7f" "ELF\x02\x01\x01", ScriptKind::not_script, "", ""},
        {" #!/bin/sh\n", ScriptKind::not_script, "", ""},
        {"", ScriptKind::not_script, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
        const ScriptHead head = head_of(c.bytes);
        ScriptLine line;
        ASSERT_EQ(read_script_line(head, line), c.kind);
        if (c.kind == ScriptKind::script) {
            EXPECT_EQ(line.interpreter, c.interpreter);
            EXPECT_EQ(line.argument, c.argument);
        }
    }
}

TEST(ScriptLine, EnvRunsOnlyAPlainProgram)
{
    struct Case {
        const char* argument;
        bool plain;
        const char* program;
    };
    const Case cases[] = {
        {"/usr/local/bin/hook", true, "/usr/local/bin/hook"},
        {"python3", true, "python3"},
        {"-S /usr/bin/perl -w", true, "/usr/bin/perl"},
        {"-S\tsh -e", true, "sh"},
        {"-Ssh", true, "sh"},
        {"", false, ""},
        {"-S", false, ""},
        {"-S -i /bin/sh", false, ""},
        {"-i /bin/sh", false, ""},
        {"--split-string=/bin/sh", false, ""},
        {"PATH=/tmp sh", false, ""},
        {"-S A=1 sh", false, ""},
        {"-S '/bin/sh'", false, ""},
        {"-S \\_/bin/sh", false, ""},
        {"-S ${HOME}/x", false, ""},
        {"-S #comment", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string_view program;
        ASSERT_EQ(env_program(c.argument, program), c.plain);
        if (c.plain) {
            EXPECT_EQ(program, c.program);
        }
    }
}

}  // namespace
