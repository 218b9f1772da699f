// The plug-in loader: each DLL= name found in the plug-in folder (case
// ignored), opened, and its init routine run; the check chains each one
// joined.
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>

#include "board/board.h"
#include "board/module_commands.h"
#include "config/descriptor.h"
#include "config/message_blocks.h"
#include "runtime/state.h"
#include "runtime/text_util.h"

namespace bbs {

namespace {
std::vector<std::string> g_uid_chain, g_psw_chain;  // installers, first installed first

// The plug-in's library opened, with its init routine; null, with what
// became of it noted, when it cannot be.
void *open_plugin(const std::string &dll, const std::string &plugin_directory, void (*&init)()) {
    Core &c = core();
    std::string path = find_plugin(plugin_directory, dll);
    if (path.empty()) {
        c.loaded.push_back({dll, "not found in " + plugin_directory + ", skipped"});
        return nullptr;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        c.loaded.push_back({dll, std::string("could not be loaded (") + (why ? why : "?") + "), skipped"});
        return nullptr;
    }
    std::string symbol = "init__" + lower_cased(dll);
    init = reinterpret_cast<void (*)()>(dlsym(handle, symbol.c_str()));
    if (init == nullptr) {
        c.loaded.push_back({dll, "has no " + symbol + ", skipped"});
        dlclose(handle);
        return nullptr;
    }
    return handle;
}

// Runs the plug-in's init routine and notes what it registered: its
// modules (with their descriptor file, when it did not name one itself)
// and the check chains it joined.
void init_plugin(const std::string &dll, void (*init)()) {
    Core &c = core();
    chkuid_t uid_before = chkuid;
    chkpsw_t psw_before = chkpsw;
    const int gmdnam_before = gmdnam_calls();
    const size_t modules_before = c.modules.size();
    plugin_call(-1, [&] { init(); });
    if (gmdnam_calls() == gmdnam_before) {
        std::vector<std::string> registered;
        for (size_t i = modules_before; i < c.modules.size(); ++i) registered.push_back(c.modules[i]->name);
        read_descriptor_of_plugin(dll, registered);
    }
    c.module_dlls.resize(c.modules.size());
    for (size_t i = modules_before; i < c.modules.size(); ++i) c.module_dlls[i] = dll;
    if (chkuid != uid_before) g_uid_chain.push_back(dll);
    if (chkpsw != psw_before) g_psw_chain.push_back(dll);
    c.loaded.push_back({dll, "loaded"});
}
}  // namespace

std::string find_plugin(const std::string &folder, const std::string &name) {
    std::string wanted = name + ".so";
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (dirent *e = readdir(d))
        if (strcasecmp(e->d_name, wanted.c_str()) == 0) {
            found = folder + "/" + e->d_name;
            break;
        }
    closedir(d);
    return found;
}

void load_plugins(const std::vector<std::string> &dlls, const std::string &plugin_directory) {
    Core &c = core();
    for (const std::string &dll : dlls) {
        void (*init)() = nullptr;
        void *handle = open_plugin(dll, plugin_directory, init);
        if (handle == nullptr) continue;
        c.handles.push_back(handle);
        init_plugin(dll, init);
    }
}

void forget_plugins() {
    Core &c = core();
    c.loaded.clear();
    c.module_dlls.clear();
    g_uid_chain.clear();
    g_psw_chain.clear();
}

void unload_plugins() {
    forget_module_commands();
    Core &c = core();
    for (void *h : c.handles) dlclose(h);
    c.handles.clear();
}

const std::vector<LoadedModule> &loaded_modules() { return core().loaded; }

std::vector<std::string> check_chain(bool password) {
    std::vector<std::string> chain = password ? g_psw_chain : g_uid_chain;
    std::reverse(chain.begin(), chain.end());  // the last installed is called first
    chain.push_back("host");
    return chain;
}

}  // namespace bbs
