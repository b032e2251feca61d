// Developer tool: builds a resource store from a folder of files and reads it back.
//   resource_pack [--plain] pack <folder> <store-folder>
//   resource_pack [--plain] cat <store-folder> <logical-name>
//   resource_pack [--plain] list <folder>

#include <glog/logging.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"

namespace {

const char* const kUsage =
    "usage: resource_pack [--plain] pack <folder> <store-folder>\n"
    "       resource_pack [--plain] cat <store-folder> <logical-name>\n"
    "       resource_pack [--plain] list <folder>\n";

// The policy decides the stored name of a resource, so cat needs the same --plain choice that pack
// was given.
std::unique_ptr<velkora::ResourcePolicy> makePolicy(bool plain) {
    if (plain) return std::make_unique<velkora::ResourcePolicyPlain>();
    return std::make_unique<velkora::ResourcePolicyEncrypted>(true, nullptr);
}

int pack(const std::string& folder, const std::string& store, bool plain) {
    if (!velkora::packResources(folder, store, makePolicy(plain))) {
        std::cerr << "resource_pack: could not pack every file of " << folder << " into " << store << "\n";
        return 1;
    }
    return 0;
}

// Writes the resource's bytes to standard output as they are, with no newline added, so the output
// can be redirected to a file.
int cat(const std::string& store, const std::string& name, bool plain) {
    const velkora::ResourceManagerFilesystem manager(store, makePolicy(plain));
    std::unique_ptr<velkora::Resource> resource = manager.getResource(name);
    if (!resource->good()) {
        std::cerr << "resource_pack: no readable resource " << name << " in " << store << "\n";
        return 1;
    }
    const std::string bytes = resource->read();
    // fwrite may only fill the buffer, so the flush is what brings out a late error such as a full
    // disk. An empty resource passes with 0 == 0 and prints nothing.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        std::cerr << "resource_pack: could not write to standard output\n";
        return 1;
    }
    return 0;
}

// Takes the folder of source files, not a store, and packs nothing. A problem with one name does
// not stop the listing: the other names are still printed and the exit code becomes 1 at the end.
int list(const std::string& folder, bool plain) {
    if (!velkora::doesDirectoryExist(folder)) {
        std::cerr << "resource_pack: not a folder: " << folder << "\n";
        return 1;
    }
    const std::unique_ptr<velkora::ResourcePolicy> policy = makePolicy(plain);
    std::vector<std::string> names;
    bool complete = velkora::listResourceNames(folder, names);
    for (const std::string& name : names) {
        // pack and cat refuse such a name, so it has no stored file to show.
        if (!velkora::isAcceptedResourceName(name)) {
            LOG(ERROR) << "Wrong resource: " << name;
            complete = false;
            continue;
        }
        // One line per file: logical name, tab, stored name.
        std::cout << name << '\t' << policy->storedName(name) << '\n';
    }
    // Flushing before the test makes a failed write show in the stream's state.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "resource_pack: could not write to standard output\n";
        return 1;
    }
    if (!complete) {
        std::cerr << "resource_pack: could not list every file of " << folder << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Logs go to standard error because standard output carries the data of cat and list. The
    // WARNING level still lets through the errors that list logs.
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;  // the managers' INFO lines are noise here
    google::InitGoogleLogging(argv[0]);

    bool plain = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The flag may stand anywhere: "cat store a.txt --plain" leaves three arguments, cat,
        // store and a.txt. An unknown option counts as an ordinary argument.
        if (arg == "--plain")
            plain = true;
        else
            args.push_back(arg);
    }
    try {
        if (args.size() == 3 && args[0] == "pack") return pack(args[1], args[2], plain);
        if (args.size() == 3 && args[0] == "cat") return cat(args[1], args[2], plain);
        if (args.size() == 2 && args[0] == "list") return list(args[1], plain);
    } catch (const std::exception& e) {
        std::cerr << "resource_pack: " << e.what() << "\n";
        return 1;
    }
    // Reached when the command or its argument count does not match; 2 tells this apart from a
    // command that ran and failed with 1.
    std::cerr << kUsage;
    return 2;
}
