// The line the library's quoting makes of some words, for a test to hand to a shell or to ssh.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tapclient/shell_words.h"

inline std::string shell_line(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::size_t size = 0;
    EXPECT_EQ(shell_line_size(argv.data(), &size), 0);
    std::string line(size, '\0');
    join_shell_words(argv.data(), line.data());
    line.resize(size - 1);
    return line;
}
