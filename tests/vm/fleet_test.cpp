// The fleet road: contrib/ansible's playbook and its role run from this
// host with Debian's ansible-playbook over SSH against three guests at
// once, each reached on 127.0.0.1 through QEMU's user network (one forward
// to its port 22, nothing else): Debian 12 with gcc, make and the kernel's
// headers, Debian 12 without gcc and make (the installer downloads them
// from the repository disc, the guest's one apt source), and Debian 13
// (kThirdRelease). Each guest gets sshd and python3 at its first boot from
// a package disc (tests/vm/fleet_discs.sh) and the run's own key in root's
// authorized_keys; the key is made for the run in its scratch directory and
// removed with it.
//
// The tarball way: all three installed (the first guest from an older
// package, 0.9.0, its own tarball in the inventory); the run again changes
// nothing anywhere; --check of the package over the older version reports
// the change and leaves the guest's files as they were; with that guest's
// kernel headers moved away the run fails it alone, its log and status
// fetched beside the inventory; then the role's removal on all three. Every
// run's recap is printed verbatim.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "recap.h"
#include "steps.h"

namespace fs = std::filesystem;

namespace {

using vm::Firmware;
using vm::Machine;
using vm::trim;

// The third guest's Debian release, booted from its efi.qcow2 (disk.sh).
// Where its disks are not made, a second Debian 12 guest (efi.qcow2)
// stands in, and the road says so.
const std::string kThirdRelease = "trixie";

const int kBootMs = vm::limit_ms(300000);
const int kPlayMs = vm::limit_ms(2400000);

std::string env(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "";
}

// The disks' directory, as the machines read it.
std::string disks() {
  return env("CVN_VM_DIR").empty() ? std::string(CVN_VM_DEFAULT_DIR) : env("CVN_VM_DIR");
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sh_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A host command through sh, its output and status (the scratch steps:
// ssh-keygen, tar).
int host_sh(const std::string &command, std::string &out) {
  out.clear();
  FILE *p = popen(("{ " + command + "\n} 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A port of 127.0.0.1 that nothing listens on now (the kernel's choice).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

// One guest of the fleet: its inventory name, its machine and its port.
struct Host {
  std::string name, disc, device;  // device: the package disc's, in the guest
  std::unique_ptr<Machine> m;
  int port = -1;
};

// The run's scratch directory (key, known hosts, inventory, Ansible's home,
// the fetched logs), removed at the end with the key in it.
struct Scratch {
  std::string dir;
  Scratch() {
    dir = disks() + "/runs/fleet";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir + "/home", ec);
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// At the first boot, on the observer's line: sshd and python3 from the
// package disc (the guest's only apt source meanwhile), the run's key in
// root's authorized_keys, the network device at QEMU's guest address, sshd
// started. "" when all went well, else what failed.
std::string set_up(Host &h, const std::string &pubkey) {
  Machine &m = *h.m;
  testing::AssertionResult up = m.boot(kBootMs);
  if (!up) return std::string("the boot: ") + up.message();
  const std::string steps[] = {
      "mkdir -p /media/fleet && mount -r " + h.device + " /media/fleet && "
      "mkdir -p /etc/apt/hidden && mv /etc/apt/sources.list.d/* /etc/apt/hidden/ 2>/dev/null; "
      ": >/etc/apt/sources.list && "
      "echo 'deb [trusted=yes] file:/media/fleet ./' >/etc/apt/sources.list.d/fleet.list",
      "{ apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q -y "
      "--no-install-recommends install openssh-server python3; } >/var/tmp/fleet-apt.log 2>&1 "
      "|| { tail -n 20 /var/tmp/fleet-apt.log; false; }",
      "rm /etc/apt/sources.list.d/fleet.list && umount /media/fleet",
      "install -d -m 0700 /root/.ssh && printf '%s\\n' " + sh_quote(pubkey) +
          " >/root/.ssh/authorized_keys && chmod 0600 /root/.ssh/authorized_keys",
      "mkdir -p /etc/systemd/network && printf '[Match]\\nType=ether\\n\\n[Network]\\n"
      "Address=10.0.2.15/24\\n' >/etc/systemd/network/10-fleet.network && "
      "systemctl start systemd-networkd.service ssh.service",
  };
  int n = 0;
  for (const std::string &step : steps) {
    printf("fleet: %s: setting up, step %d\n", h.name.c_str(), ++n);
    fflush(stdout);
    vm::Output o = m.run(step, 1200000);
    if (o.status != 0) return "\"" + step.substr(0, 80) + "…\" (status " +
                              std::to_string(o.status) + "): " + o.out;
  }
  return "";
}

class Fleet {
 public:
  explicit Fleet(std::vector<Host> &hosts) : hosts_(hosts) {}
  Scratch scratch;

  std::string key() const { return scratch.dir + "/key"; }
  std::string logs() const { return scratch.dir + "/corvane-tools-logs"; }

  // The inventory: every host on 127.0.0.1 at its port, root with the
  // run's key, host keys kept in the scratch directory alone; VARS each
  // host's own variables (its tarball).
  void inventory(const std::map<std::string, std::string> &vars, const std::string &tarball) {
    std::ofstream inv(scratch.dir + "/inventory");
    inv << "[guests]\n";
    for (const Host &h : hosts_) {
      inv << h.name << " ansible_port=" << h.port;
      auto v = vars.find(h.name);
      if (v != vars.end()) inv << " " << v->second;
      inv << "\n";
    }
    inv << "\n[guests:vars]\nansible_host=127.0.0.1\nansible_user=root\n"
        << "ansible_ssh_private_key_file=" << key() << "\n"
        << "ansible_ssh_common_args='-o StrictHostKeyChecking=no -o UserKnownHostsFile="
        << scratch.dir << "/known_hosts -o IdentitiesOnly=yes'\n"
        << "ansible_python_interpreter=/usr/bin/python3\n"
        // root already: su to root asks nothing (the guests have no sudo)
        << "ansible_become_method=su\n"
        << "corvane_tools_tarball=" << tarball << "\n";
  }

  // ansible-playbook with the example playbook and ARGS, its output in the
  // scratch directory; the guests' terminals are read meanwhile, so that
  // no QEMU waits on its console. Prints the run's failed tasks and its
  // recap lines verbatim.
  struct Play {
    int status = -1;
    std::string out;
    std::map<std::string, HostRecap> recap;
  };
  Play play(const std::string &what, const std::vector<std::string> &args) {
    Play r;
    const std::string outPath = scratch.dir + "/play-" + std::to_string(++plays_) + ".out";
    std::vector<std::string> argv = {"/usr/bin/ansible-playbook", "-i", scratch.dir + "/inventory",
                                     std::string(CVN_VM_SOURCE_DIR) +
                                         "/contrib/ansible/corvane-tools.yml"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + scratch.dir + "/home", "LANG=C.UTF-8",
        "ANSIBLE_NOCOLOR=1", "ANSIBLE_RETRY_FILES_ENABLED=0", "ANSIBLE_HOST_KEY_CHECKING=0",
        "ANSIBLE_TIMEOUT=120", "ANSIBLE_PIPELINING=1", "ANSIBLE_FORKS=5",
        "ANSIBLE_SSH_CONTROL_PATH_DIR=" + scratch.dir + "/cp",
        "ANSIBLE_LOCAL_TEMP=" + scratch.dir + "/home/tmp"};
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(scratch.dir.c_str()) != 0) _exit(127);
      std::vector<char *> a, e;
      for (std::string &s : argv) a.push_back(s.data());
      for (std::string &s : envs) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPlayMs);
    int st = 0;
    for (;;) {
      pid_t done = waitpid(pid, &st, WNOHANG);
      if (done == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (done < 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid, SIGKILL);  // ansible-playbook's group: its ssh clients too
        waitpid(pid, &st, 0);
        ADD_FAILURE() << "ansible-playbook did not end in time";
        break;
      }
      for (Host &h : hosts_) h.m->screen().contains("");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    r.out = slurp(outPath);
    r.recap = play_recap(r.out);
    printf("fleet: %s: ansible-playbook", what.c_str());
    for (const std::string &a : args) printf(" %s", a.c_str());
    printf(" (status %d)\n", r.status);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("fatal: ", 0) == 0) printf("  %s\n", line.substr(0, 600).c_str());
    for (const std::string &line : recap_lines(r.out)) printf("  %s\n", line.c_str());
    fflush(stdout);
    return r;
  }

 private:
  std::vector<Host> &hosts_;
  int plays_ = 0;
};

// The tools package again as corvane-tools-V-linux-x86_64.tar.gz in DIR,
// its VERSION V (root's entries, as ./dev package writes them).
std::string repacked(const std::string &tarball, const std::string &dir, const std::string &v) {
  const std::string top = "corvane-tools-" + v + "-linux-x86_64";
  std::string out;
  int st = host_sh("set -e; mkdir -p " + sh_quote(dir) + "; cd " + sh_quote(dir) + "; tar -xzf " +
                       sh_quote(tarball) + "; mv corvane-tools-*-linux-x86_64 " + top + "; echo " +
                       v + " >" + top + "/VERSION; tar -czf " + top +
                       ".tar.gz --owner=root:0 --group=root:0 " + top + "; rm -rf " + top,
                   out);
  EXPECT_EQ(st, 0) << out;
  return dir + "/" + top + ".tar.gz";
}

std::string version_of(const std::string &tarball) {
  std::string name = fs::path(tarball).filename().string();  // corvane-tools-V-linux-x86_64.tar.gz
  return name.substr(14, name.find("-linux-") - 14);
}

// The tools' files with their digests, and the guest's whole file list
// (kept in the guest as /var/tmp/NAME): what --check must leave alone.
std::string tools_sums(Machine &m) {
  return m.run("find /usr/lib/corvane-tools /etc/corvane-tools /lib/modules -type f "
               "-path '*corvane*' -exec sha256sum {} + | LC_ALL=C sort")
      .out;
}

// The threads that boot the guests side by side. Each stays until the road
// ends: QEMU's parent-death signal follows the thread that started it.
struct Starters {
  std::promise<void> ended;
  std::shared_future<void> end = ended.get_future().share();
  std::vector<std::thread> threads;
  std::future<std::string> start(Host &h, const std::string &pubkey) {
    auto result = std::make_shared<std::promise<std::string>>();
    std::future<std::string> f = result->get_future();
    threads.emplace_back([&h, pubkey, result, end = end] {
      result->set_value(set_up(h, pubkey));
      end.wait();
    });
    return f;
  }
  ~Starters() {
    ended.set_value();
    for (std::thread &t : threads) t.join();
  }
};

TEST(VirtualMachine, FleetOverSshInstallsIsIdempotentChecksFailsOneHostAloneAndRemoves) {
  const char *all = getenv("CVN_VM_ALL");
  if (all == nullptr || std::string(all) != "1")
    GTEST_SKIP() << "left out of ./dev test and ./dev vm-test for time: ./dev vm-test --all";
  for (const std::string &disk : {std::string(""), std::string("bare")}) {
    std::string why = vm::unavailable(Firmware::Direct, disk, "bookworm");
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const std::string tarball = env("CVN_VM_TARBALL"), disc12 = env("CVN_VM_FLEET_ISO_bookworm");
  if (tarball.empty() || disc12.empty())
    GTEST_SKIP() << "no tools tarball or package disc (CVN_VM_TARBALL, CVN_VM_FLEET_ISO_bookworm: "
                    "tests/vm/prepare.sh)";
  for (const char *tool : {"/usr/bin/ansible-playbook", "/usr/bin/ssh", "/usr/bin/ssh-keygen"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "no " << tool << " (./dev setup installs it)";

  // The third guest: the release's disks where they are made, else a
  // second Debian 12 guest in its place.
  std::string thirdRelease = kThirdRelease, thirdDisc = env(("CVN_VM_FLEET_ISO_" + kThirdRelease).c_str());
  std::string thirdName = "debian13";
  if (!vm::unavailable(Firmware::Uefi, "", thirdRelease).empty() || thirdDisc.empty()) {
    printf("fleet: no %s disks or no package disc for them: a second Debian 12 guest "
           "(efi.qcow2) in their place\n",
           kThirdRelease.c_str());
    thirdRelease = "bookworm", thirdDisc = disc12, thirdName = "debian12-efi";
  }
  if (std::string why = vm::unavailable(Firmware::Uefi, "", thirdRelease); !why.empty())
    GTEST_SKIP() << why;

  // A guest's line that closes shows as a failed step, not as the end of
  // the road by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::vector<Host> hosts(3);
  hosts[0].name = "debian12";
  hosts[0].m = std::make_unique<Machine>("fleet-debian12", Firmware::Direct,
                                         std::vector<std::string>{disc12}, "", "bookworm");
  hosts[0].device = "/dev/sr0";
  hosts[1].name = "debian12-bare";
  hosts[1].m = std::make_unique<Machine>("fleet-bare", Firmware::Direct,
                                         std::vector<std::string>{disc12, disks() + "/bookworm/repo.iso"},
                                         "bare", "bookworm");
  hosts[1].device = "/dev/sr0";
  hosts[2].name = thirdName;
  hosts[2].m = std::make_unique<Machine>("fleet-" + thirdName, Firmware::Uefi,
                                         std::vector<std::string>{thirdDisc}, "", thirdRelease);
  hosts[2].device = "/dev/sr0";
  Machine &road = *hosts[0].m;  // the road's phases are the first guest's

  Fleet fleet(hosts);
  std::string out;
  ASSERT_EQ(host_sh("ssh-keygen -q -t ed25519 -N '' -C cvn-fleet-run -f " + sh_quote(fleet.key()),
                    out),
            0)
      << out;
  ASSERT_EQ(fs::status(fleet.key()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string pubkey = trim(slurp(fleet.key() + ".pub"));
  for (Host &h : hosts) {
    h.port = free_port();
    ASSERT_GT(h.port, 0);
    h.m->forward_ssh(h.port);
  }

  road.phase("boot and sshd, three guests at once");
  Starters starters;
  {
    std::vector<std::future<std::string>> ups;
    for (Host &h : hosts) ups.push_back(starters.start(h, pubkey));
    bool ok = true;
    for (size_t i = 0; i < hosts.size(); ++i) {
      std::string why = ups[i].get();
      EXPECT_EQ(why, "") << hosts[i].name;
      ok = ok && why.empty();
    }
    ASSERT_TRUE(ok);
  }
  ASSERT_NE(hosts[1].m->run("command -v gcc || command -v make").status, 0)
      << "the bare guest has gcc or make";
  // The bare guest's one apt source: the repository disc with gcc and make,
  // through apt's copy: method (the archives copied into apt's cache, as
  // from a remote source, where the installer's download-then-install
  // looks for them).
  ASSERT_EQ(hosts[1].m->run("mkdir -p /media/repo && mount -r /dev/sr1 /media/repo && "
                            "echo 'deb [trusted=yes] copy:/media/repo ./' >/etc/apt/sources.list")
                .status,
            0);
  road.phase("ssh reaches every guest");
  for (Host &h : hosts) {
    bool reached = false;
    for (int i = 0; i < 30 && !reached; ++i) {
      reached = host_sh("ssh -q -o BatchMode=yes -o ConnectTimeout=20 -o StrictHostKeyChecking=no "
                        "-o UserKnownHostsFile=" + sh_quote(fleet.scratch.dir + "/known_hosts") +
                            " -o IdentitiesOnly=yes -i " + sh_quote(fleet.key()) + " -p " +
                            std::to_string(h.port) + " root@127.0.0.1 cat /etc/debian_version",
                        out) == 0;
      if (!reached) std::this_thread::sleep_for(std::chrono::seconds(2));
      for (Host &o : hosts) o.m->screen().contains("");
    }
    ASSERT_TRUE(reached) << h.name << ": " << out;
    printf("fleet: %s on 127.0.0.1:%d, Debian %s", h.name.c_str(), h.port, out.c_str());
  }
  // QEMU's user network: the one forward, on 127.0.0.1 alone.
  for (Host &h : hosts) {
    // (ss's local addresses listening on the port: that one alone)
    const std::string port = std::to_string(h.port);
    ASSERT_EQ(host_sh("ss -Htln | awk '$4 ~ /:" + port + "$/ {print $4}'", out), 0) << out;
    EXPECT_EQ(out, "127.0.0.1:" + port + "\n") << h.name;
  }

  const std::string v = version_of(tarball);
  const std::string older = repacked(tarball, fleet.scratch.dir + "/older", "0.9.0");
  fleet.inventory({{"debian12", "corvane_tools_tarball=" + older}}, tarball);

  road.phase("install on all three");
  {
    Fleet::Play p = fleet.play("install", {});
    EXPECT_EQ(p.status, 0) << p.out;
    for (Host &h : hosts) {
      EXPECT_GT(p.recap[h.name]["changed"], 0) << h.name << "\n" << p.out;
      EXPECT_EQ(p.recap[h.name]["failed"], 0) << h.name;
      EXPECT_EQ(p.recap[h.name]["unreachable"], 0) << h.name;
      const std::string want = h.name == "debian12" ? "0.9.0" : v;
      EXPECT_EQ(trim(h.m->run("cat /usr/lib/corvane-tools/VERSION").out), want) << h.name;
      // (built and installed for the running kernel; the boot unit loads it)
      EXPECT_EQ(trim(h.m->run("modinfo -F version corvane_tools").out), want)
          << h.name << ": no module for the running kernel";
      EXPECT_EQ(slurp(fleet.logs() + "/" + h.name + ".status"), "0\n") << h.name;
      EXPECT_EQ(slurp(fleet.logs() + "/" + h.name + ".log"), h.m->run("cat " + vm::kLog).out)
          << h.name;
      EXPECT_EQ(h.m->run("ls -d /root/corvane-tools* 2>/dev/null").out, "")
          << h.name << ": the package's directory stays";
    }
    EXPECT_EQ(hosts[1].m->run("dpkg-query -W -f='${Status}\\n' gcc make").out,
              "install ok installed\ninstall ok installed\n");
    EXPECT_NE(slurp(fleet.logs() + "/debian12-bare.log")
                  .find("execCmd: ./installer/pm.sh download_guest_tools 2>&1 [0]"),
              std::string::npos)
        << slurp(fleet.logs() + "/debian12-bare.log");
  }

  road.phase("again: nothing changes");
  {
    std::vector<std::string> logs;
    for (Host &h : hosts) logs.push_back(h.m->run("cat " + vm::kLog).out);
    Fleet::Play p = fleet.play("again", {});
    EXPECT_EQ(p.status, 0) << p.out;
    for (size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(p.recap[hosts[i].name]["changed"], 0) << hosts[i].name << "\n" << p.out;
      EXPECT_EQ(p.recap[hosts[i].name]["failed"], 0) << hosts[i].name;
      EXPECT_EQ(hosts[i].m->run("cat " + vm::kLog).out, logs[i])
          << hosts[i].name << ": the installer ran again";
    }
  }

  road.phase("--check over the older version");
  {
    const std::string sums = tools_sums(road);
    ASSERT_NO_FATAL_FAILURE(vm::list_files(road, "files-before-check", 600000));
    Fleet::Play p = fleet.play("check", {"-e", "corvane_tools_tarball=" + tarball, "--check",
                                         "--limit", "debian12"});
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_GT(p.recap["debian12"]["changed"], 0) << p.out;
    EXPECT_EQ(p.recap["debian12"]["failed"], 0) << p.out;
    EXPECT_EQ(p.recap.size(), 1u) << p.out;
    EXPECT_NE(p.out.find("Corvane Tools " + v + " would be installed over version 0.9.0"),
              std::string::npos)
        << p.out;
    ASSERT_NO_FATAL_FAILURE(vm::list_files(road, "files-after-check", 600000));
    EXPECT_EQ(vm::compare(road, "files-before-check", "files-after-check"), "")
        << "--check changed the guest's files";
    EXPECT_EQ(tools_sums(road), sums) << "--check changed the tools' files";
    EXPECT_EQ(trim(road.run("cat /usr/lib/corvane-tools/VERSION").out), "0.9.0");
  }

  road.phase("the headers moved away: that host fails alone");
  {
    const std::string rel = trim(road.run("uname -r").out);
    // The kernel's build tree and the headers' directory that the
    // installer looks in after it.
    const std::string away = "mkdir -p /root/away && mv /lib/modules/" + rel +
                             "/build /usr/src/linux-headers-" + rel + " /root/away/";
    ASSERT_EQ(road.run(away).status, 0);
    std::vector<std::string> logs;
    for (Host &h : hosts) logs.push_back(h.m->run("cat " + vm::kLog).out);
    Fleet::Play p = fleet.play("one host fails", {"-e", "corvane_tools_tarball=" + tarball});
    EXPECT_EQ(p.status, 2) << p.out;  // ansible-playbook's status when a host failed
    EXPECT_EQ(p.recap["debian12"]["failed"], 1) << p.out;
    EXPECT_NE(p.out.find("the installer ended with status 1 (a fatal error)"), std::string::npos)
        << p.out;
    EXPECT_EQ(slurp(fleet.logs() + "/debian12.status"), "1\n");
    const std::string log = road.run("cat " + vm::kLog).out;
    EXPECT_EQ(slurp(fleet.logs() + "/debian12.log"), log);
    EXPECT_GT(log.size(), logs[0].size()) << "the failed run wrote nothing in the log";
    EXPECT_NE(log.find("Exiting with code 1", logs[0].size()), std::string::npos) << log;
    EXPECT_EQ(trim(road.run("cat /usr/lib/corvane-tools/VERSION").out), "0.9.0");
    for (size_t i = 1; i < hosts.size(); ++i) {
      EXPECT_EQ(p.recap[hosts[i].name]["failed"], 0) << hosts[i].name;
      EXPECT_EQ(p.recap[hosts[i].name]["changed"], 0) << hosts[i].name;
      EXPECT_EQ(hosts[i].m->run("cat " + vm::kLog).out, logs[i]) << hosts[i].name;
    }
    ASSERT_EQ(road.run("mv /root/away/build /lib/modules/" + rel + "/ && mv /root/away/linux-headers-" +
                       rel + " /usr/src/")
                  .status,
              0);
  }

  road.phase("the role's removal on all three");
  {
    Fleet::Play p = fleet.play("removal", {"-e", "corvane_tools_state=absent"});
    EXPECT_EQ(p.status, 0) << p.out;
    for (Host &h : hosts) {
      EXPECT_GT(p.recap[h.name]["changed"], 0) << h.name << "\n" << p.out;
      EXPECT_EQ(p.recap[h.name]["failed"], 0) << h.name;
      EXPECT_NE(h.m->run("test -e /usr/lib/corvane-tools").status, 0) << h.name;
      EXPECT_EQ(h.m->run("awk '$1 == \"corvane_tools\"' /proc/modules").out, "") << h.name;
      EXPECT_NE(h.m->run("command -v corvane-tools-version").status, 0) << h.name;
    }
  }
  road.phase("checks done");
  for (Host &h : hosts) EXPECT_LE(h.m->resets(), 1) << h.name;
}

}  // namespace
