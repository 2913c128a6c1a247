/*
 * Builds the SQL text row by row from random words and numbers. WriteBenchDump writes the schema,
 * then repeats blocks of node, comments and watchdog rows until the stream position reaches the
 * wanted size. One Random feeds all the tables, so adding or removing a draw changes the data
 * after it. AppendText fills the quoted strings, and a TableWriter per table and block joins the
 * rows into INSERT statements.
 */
#include "bench_dump.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace {

// xorshift64*: the same dump on every run and machine.
class Random {
public:
    // The state must never be zero, since zero would only yield zeros; the shift steps cannot turn
    // a nonzero state into zero. The multiplication scrambles the result only, not the state.
    uint64_t Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ULL;
    }
    // Gives 0 to n - 1, so n must be positive. The modulo is taken unsigned, which keeps the
    // result from being negative.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

private:
    uint64_t m_state = 88172645463325252ULL;
};

const char* const WORDS[] = {"lorem",   "ipsum",  "dolor",     "sit",     "amet",    "drupal",  "node",
                             "garden",  "river",  "café",      "naïve",   "o'brien", "stack",   "module",
                             "theme",   "block",  "taxonomy",  "view",    "field",   "panel",   "cache",
                             "session", "update", "migration", "release", "patch",   "comment", "user"};

// Text as mysqldump writes it inside single quotes.
void AppendText(std::string& out, Random& random, int minBytes, int maxBytes)
{
    // The target is at most maxBytes - 1, but the last word may pass it. With 10 and 40 the loop
    // can add its last word at 38 bytes; "migration" and a 3-byte ending make 50, which still fits
    // the varchar(64) of `subject`.
    const int target = minBytes + random.Below(maxBytes - minBytes);
    const size_t start = out.size();
    while (static_cast<int>(out.size() - start) < target) {
        const char* word = WORDS[random.Below(sizeof WORDS / sizeof *WORDS)];
        for (const char* p = word; *p; ++p) {
            if (*p == '\'')
                out += "\\'";
            else
                out += *p;
        }
        // Backslash and n go out as two characters, so a row stays on one line of the dump and the
        // server turns them into a newline.
        out += random.Below(12) == 0 ? ".\\n" : " ";
    }
}

// Multi-row INSERTs of about 1 MB, as mysqldump's extended inserts are.
class TableWriter {
public:
    TableWriter(std::ofstream& out, const std::string& table) : m_out(out), m_table(table) {}
    // Writes the last, shorter statement, so the stream must outlive the writer.
    ~TableWriter() { Flush(); }
    void Row(const std::string& values)
    {
        m_line += m_line.empty() ? "INSERT INTO `" + m_table + "` VALUES " : ",";
        m_line += "(" + values + ")";
        // Tested after the row is added: a statement passes the limit by at most one row, and no
        // row is split.
        if (m_line.size() > 1000000)
            Flush();
    }

private:
    void Flush()
    {
        if (m_line.empty())
            return;
        m_out << m_line << ";\n";
        m_line.clear();
    }
    std::ofstream& m_out;
    std::string m_table;
    std::string m_line;
};

} // namespace

long WriteBenchDump(const std::string& path, long megabytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
           "/*!40101 SET NAMES utf8mb4 */;\n"
           "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
           "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n\n"
           "DROP TABLE IF EXISTS `node`;\n"
           "CREATE TABLE `node` (\n  `nid` int(10) unsigned NOT NULL,\n  `type` varchar(32) NOT NULL,\n"
           "  `title` varchar(255) NOT NULL,\n  `uid` int(11) NOT NULL,\n  `created` int(11) NOT NULL,\n"
           "  `body` longtext NOT NULL,\n  PRIMARY KEY (`nid`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "DROP TABLE IF EXISTS `comments`;\n"
           "CREATE TABLE `comments` (\n  `cid` int(10) unsigned NOT NULL,\n  `nid` int(10) unsigned NOT "
           "NULL,\n"
           "  `subject` varchar(64) NOT NULL,\n  `comment` longtext NOT NULL,\n  `timestamp` int(11) NOT "
           "NULL,\n"
           "  PRIMARY KEY (`cid`),\n  KEY `nid` (`nid`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "DROP TABLE IF EXISTS `watchdog`;\n"
           "CREATE TABLE `watchdog` (\n  `wid` int(10) unsigned NOT NULL,\n  `type` varchar(64) NOT NULL,\n"
           "  `message` text NOT NULL,\n  `timestamp` int(11) NOT NULL,\n  PRIMARY KEY (`wid`)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n";

    Random random;
    const long target = megabytes * 1024 * 1024;
    long nodes = 0, comments = 0, entries = 0;
    // A block of each table at a time, as long as the dump is short of its size.
    while (static_cast<long>(out.tellp()) < target) {
        {
            // The braces end each writer before the next table begins; otherwise its remaining
            // rows would land after the other table's statements.
            TableWriter table(out, "node");
            for (int i = 0; i < 2000; ++i) {
                std::string values = std::to_string(++nodes) + ",'article','";
                AppendText(values, random, 20, 80);
                values += "'," + std::to_string(1 + random.Below(50)) + "," +
                          std::to_string(1600000000 + random.Below(100000000)) + ",'";
                AppendText(values, random, 400, 2400);
                values += "'";
                table.Row(values);
            }
        }
        {
            TableWriter table(out, "comments");
            for (int i = 0; i < 3000; ++i) {
                // Node ids run from 1 to `nodes` without gaps, so 1 + Below(nodes) names a row
                // already generated.
                std::string values =
                    std::to_string(++comments) + "," + std::to_string(1 + random.Below(nodes)) + ",'";
                AppendText(values, random, 10, 40);
                values += "','";
                AppendText(values, random, 50, 600);
                values += "'," + std::to_string(1600000000 + random.Below(100000000));
                table.Row(values);
            }
        }
        {
            TableWriter table(out, "watchdog");
            for (int i = 0; i < 1000; ++i) {
                std::string values = std::to_string(++entries) + ",'content','";
                AppendText(values, random, 20, 120);
                values += "'," + std::to_string(1600000000 + random.Below(100000000));
                table.Row(values);
            }
        }
    }
    // Restores the values that the header saved in session variables.
    out << "\n/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
           "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n";
    // Closing flushes the buffered tail, so the stream is tested only afterwards.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return nodes;
}

