/*
 * Checks how the engine's address and TLS files are resolved from environment variables and the
 * docker configuration folder. Each test starts with the relevant variables unset and an empty
 * folder, then adds files or variables step by step and resolves again. The environment belongs to
 * the whole process, so these tests cannot share it with others running in parallel threads.
 */
#include "engine/engine_address.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A docker configuration folder of its own, removed afterwards; the variables the resolution
// reads are unset while it lives and restored after.
class DockerFolder : public ::testing::Test {
  protected:
    // The process ID and the test's name keep the folders of simultaneous runs apart.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("vx-docker-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_);
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, after which the pointer from getenv may no
            // longer hold. An unset variable is kept as nullopt, distinct from one set to an empty
            // text.
            saved_.emplace_back(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was unset before must be unset again, as setting it to an empty text
            // would be a different state for later tests.
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
        fs::remove_all(root_);
    }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read at once.
    void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A context as the docker command stores it: metadata and TLS files in folders named alike.
    void AddContext(const std::string& folder, const std::string& name, bool with_tls) {
        Write(root_ / "contexts/meta" / folder / "meta.json",
              R"({"Name":")" + name + R"(","Endpoints":{"docker":{"Host":"tcp://h:2376"}}})");
        if (!with_tls) return;
        for (const char* file : {"ca.pem", "cert.pem", "key.pem"}) {
            Write(root_ / "contexts/tls" / folder / "docker" / file, "x");
        }
    }

    // A variable the resolution reads has to be listed here, or the developer's own setting would
    // reach the tests.
    static constexpr const char* kNames[] = {"DOCKER_HOST", "DOCKER_CONTEXT", "DOCKER_CONFIG",
                                             "DOCKER_TLS_VERIFY", "DOCKER_CERT_PATH"};
    fs::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The folder names say nothing about the contexts: "secure" lies in "bbbb", and only the Name in
// meta.json links the two. A context without TLS files, an unknown name and a missing folder all
// give no TLS.
TEST_F(DockerFolder, ContextTlsIsFoundThroughTheNameInTheMetadata) {
    AddContext("aaaa", "other", true);
    AddContext("bbbb", "secure", true);
    AddContext("cccc", "plain", false);
    const auto tls = engine::ContextTls(root_.string(), "secure");
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->authority_file, (root_ / "contexts/tls/bbbb/docker/ca.pem").string());
    EXPECT_EQ(tls->certificate_file, (root_ / "contexts/tls/bbbb/docker/cert.pem").string());
    EXPECT_EQ(tls->key_file, (root_ / "contexts/tls/bbbb/docker/key.pem").string());
    EXPECT_FALSE(engine::ContextTls(root_.string(), "plain"));
    EXPECT_FALSE(engine::ContextTls(root_.string(), "missing"));
    EXPECT_FALSE(engine::ContextTls((root_ / "nowhere").string(), "secure"));
}

// Text that is not JSON and a Name that is not a text must not end the search before the good
// entry is found.
TEST_F(DockerFolder, DamagedMetadataIsSkipped) {
    Write(root_ / "contexts/meta/dddd/meta.json", "{not json");
    Write(root_ / "contexts/meta/eeee/meta.json", R"({"Name": 7})");
    AddContext("ffff", "secure", true);
    EXPECT_TRUE(engine::ContextTls(root_.string(), "secure"));
}

TEST_F(DockerFolder, TheCurrentContextComesFromTheVariableThenTheConfiguration) {
    EXPECT_EQ(engine::CurrentContextName(root_.string()), "");
    Write(root_ / "config.json", R"({"currentContext": "from-file"})");
    EXPECT_EQ(engine::CurrentContextName(root_.string()), "from-file");
    setenv("DOCKER_CONTEXT", "from-variable", 1);
    EXPECT_EQ(engine::CurrentContextName(root_.string()), "from-variable");
    // "default" in the variable still overrides the file's "from-file", and is reported as an
    // empty name.
    setenv("DOCKER_CONTEXT", "default", 1);
    EXPECT_EQ(engine::CurrentContextName(root_.string()), "");
    unsetenv("DOCKER_CONTEXT");
    // A name that is not a text counts as none, instead of failing.
    Write(root_ / "config.json", R"({"currentContext": 3})");
    EXPECT_EQ(engine::CurrentContextName(root_.string()), "");
}

// The address alone brings no TLS, even on port 2376; DOCKER_TLS_VERIFY turns it on. Files are
// named only when they exist, so the same folder first gives an empty authority and then the path
// of ca.pem.
TEST_F(DockerFolder, DockerHostIsTakenAsItIsWithTlsFromTheVariables) {
    setenv("DOCKER_HOST", "tcp://127.0.0.1:2376", 1);
    EXPECT_EQ(engine::FindEngine().host, "tcp://127.0.0.1:2376");
    EXPECT_FALSE(engine::FindEngine().tls);

    setenv("DOCKER_TLS_VERIFY", "1", 1);
    setenv("DOCKER_CERT_PATH", root_.c_str(), 1);
    EXPECT_TRUE(engine::FindEngine().tls);  // verified against the system's CAs: no files here
    EXPECT_TRUE(engine::FindEngine().tls->authority_file.empty());
    Write(root_ / "ca.pem", "x");
    Write(root_ / "cert.pem", "x");
    Write(root_ / "key.pem", "x");
    const auto tls = engine::FindEngine().tls;
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->authority_file, (root_ / "ca.pem").string());
    EXPECT_EQ(tls->key_file, (root_ / "key.pem").string());

    // Without DOCKER_CERT_PATH the files are read from the configuration folder.
    unsetenv("DOCKER_CERT_PATH");
    setenv("DOCKER_CONFIG", (root_ / "config").c_str(), 1);
    Write(root_ / "config" / "cert.pem", "x");
    EXPECT_EQ(engine::FindEngine().tls->certificate_file, (root_ / "config/cert.pem").string());
}

}  // namespace
