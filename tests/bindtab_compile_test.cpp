// bindtab's output for the shipped key map, compiled with the C compiler against a commands
// array: every slot of every table must name the command its entry line names, in both
// branches of each conditional.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindtab/command_table.h"
#include "tests/process_harness.h"

namespace {

namespace fs = std::filesystem;

// In the order the key map defines them: the driver dumps them in this order, and its output is
// compared with lines gathered in file order.
const char *const MAPS[] = {"main_map", "esc_map", "ctlx_map"};

// A file that cannot be opened reads as an empty string with no error; the slot count in the test
// would then be wrong.
std::string read_file(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is flushed and closed on return, so the compiler can read the file straight
// afterwards.
void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// What the preprocessor leaves of the key map with `defined` set, one "map slot name" line
// per entry, as the compiled tables must show it.
std::string intended_slots(const std::string &keymap, const std::set<std::string> &defined)
{
    std::istringstream lines(keymap);
    std::string line;
    std::string map;
    // Moves on only for an entry in an active branch, so the two branches of a conditional fill
    // the same slots, as they do once preprocessed.
    int slot = 0;
    // One flag is enough for conditionals that do not nest; a nested one would lose the outer
    // state.
    bool active = true;
    std::ostringstream slots;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string directive;
        std::string macro;
        words >> directive >> macro;
        // count gives 1 for a defined macro and 0 otherwise. With JOB_CONTROL defined, #ifdef
        // compares 1 with 1 and is active, while #ifndef compares 1 with 0 and is not.
        if (directive == "#ifdef" || directive == "#ifndef")
            active = defined.count(macro) == (directive == "#ifdef" ? 1u : 0u);
        else if (directive == "#else")
            active = !active;
        else if (directive == "#endif")
            active = true;
        else if (line.rfind("data_obj *", 0) == 0) {
            // The text before the name is 10 characters long, so "data_obj *main_map[256] = {"
            // yields main_map, and its slots count from 0 again.
            map = line.substr(10, line.find('[') - 10);
            slot = 0;
        } else if (line.rfind("\t\"", 0) == 0 && active)
            slots << map << ' ' << slot++ << ' ' << line.substr(2, line.find('"', 2) - 2) << '\n';
    }
    return slots.str();
}

std::string driver_source()
{
    std::string source = "#include <stdio.h>\n"
                         "typedef struct data_obj { const char *name; } data_obj;\n"
                         "data_obj commands[] = {\n";
    // The names go in by table row, so a slot holding &commands[182] reads back as the name of row
    // 182.
    for (std::size_t row = 0; row < COMMAND_COUNT; row++)
        source += "\t{\"" + std::string(command_table[row].name) + "\"},\n";
    // The translated tables are included after commands, which they refer to, and into the same
    // source, so that sizeof knows their lengths. dump checks that a pointer lies within commands
    // before it follows it, and prints a null slot as "unbound", the word the key map uses.
    source += "};\n"
              "#include \"keymaps.c\"\n"
              "static int dump(const char *map, data_obj **slots, size_t count)\n"
              "{\n"
              "\tsize_t i;\n"
              "\tfor (i = 0; i < count; i++) {\n"
              "\t\tif (slots[i] && (slots[i] < commands ||\n"
              "\t\t                 slots[i] >= commands + sizeof commands / sizeof commands[0]))\n"
              "\t\t\treturn 1;\n"
              "\t\tprintf(\"%s %lu %s\\n\", map, (unsigned long)i,\n"
              "\t\t       slots[i] ? slots[i]->name : \"unbound\");\n"
              "\t}\n"
              "\treturn 0;\n"
              "}\n"
              "int main(void)\n"
              "{\n"
              "\tint bad = 0;\n";
    // The length comes from the array's declaration, so slots left without an initialiser are
    // dumped too, as "unbound", and show up in the comparison.
    for (const char *map : MAPS)
        source += "\tbad |= dump(\"" + std::string(map) + "\", " + map + ", sizeof " + map +
                  " / sizeof " + map + "[0]);\n";
    source += "\treturn bad;\n}\n";
    return source;
}

// Each test gets a temporary directory of its own for the generated sources and the driver.
class BindtabCompile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/bindtab_compile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and dir is then still empty.
        if (!dir.empty())
            fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(BindtabCompile, EverySlotNamesTheIntendedCommand)
{
    const std::string keymap = read_file(EXAMPLES_DIR "/keymap.txt");
    int in = input_holding(keymap);
    program_run translated = run_program({BINDTAB_PATH}, in);
    close(in);
    // Status 0 means that no name went unresolved, so a null slot can only stand for "unbound".
    ASSERT_EQ(translated.status, 0) << translated.err;
    write_file(dir / "keymaps.c", translated.out);
    write_file(dir / "driver.c", driver_source());

    // With no macro defined the #ifndef sides of these options are compiled, with all three the
    // #ifdef sides.
    const std::set<std::string> configurations[] = {
        {}, {"BACKSPACE_IS_HELP", "JOB_CONTROL", "NO_PROCESSES"}};
    for (const auto &defined : configurations) {
        // Under -Werror a mere warning about the generated tables fails the test.
        std::vector<std::string> compile = {C_COMPILER,
                                            "-std=c99",
                                            "-Wall",
                                            "-Wextra",
                                            "-pedantic",
                                            "-Werror",
                                            "-o",
                                            (dir / "driver").string(),
                                            (dir / "driver.c").string()};
        for (const std::string &macro : defined)
            compile.push_back("-D" + macro);
        // One descriptor on the null device serves as standard input for both the compiler and the
        // driver.
        int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
        program_run compiled = run_program(compile, none);
        ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
        program_run dumped = run_program({(dir / "driver").string()}, none);
        close(none);
        ASSERT_EQ(dumped.status, 0) << "a slot points outside commands";

        std::string intended = intended_slots(keymap, defined);
        // 512 lines are due in either configuration. The count keeps the comparison below from
        // passing on two texts that are both short or empty.
        EXPECT_EQ(std::count(intended.begin(), intended.end(), '\n'), 256 + 128 + 128);
        EXPECT_EQ(dumped.out, intended) << defined.size() << " options defined";
    }
}

} // namespace
