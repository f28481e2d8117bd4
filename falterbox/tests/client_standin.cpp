// Stands in for a client program in the reporter's tests: each start appends how it was
// started (its argv[0], its working folder, its argument count) to started.log beside itself.
#include <filesystem>
#include <fstream>

int main(int argc, char* argv[])
{
    namespace fs = std::filesystem;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::ofstream log(self.parent_path() / "started.log", std::ios::app);
    log << (argc > 0 ? argv[0] : "") << '\n' << fs::current_path().string() << '\n' << argc - 1 << '\n';
    return 0;
}
