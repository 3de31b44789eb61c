"""A fresh file system on a loop device, and a power cut of it.

The image lies in memory (/dev/shm where it is a tmpfs): it is the disk.
What the file system has sent to the loop device is in it; what the file
system still holds in its page cache and journal buffers is not. A cut is
the FS_IOC_SHUTDOWN ioctl with FS_SHUTDOWN_FLAGS_NOLOGFLUSH: from that
instant the file system writes nothing more, not even its journal, so the
image holds exactly what a power cut would have left on a disk. Unmounted
and mounted again, the file system replays its journal as after a reboot.

    fs = LoopFs("ext4", workdir)       # unavailable(kind) first says why not
    fs.make(); fs.mount()
    ... fs.cut(); fs.unmount(); fs.mount() ...
    fs.release()
"""

import fcntl
import os
import shutil
import struct
import subprocess
import tempfile
import time

# _IOR('X', 125, __u32) and its flag that drops the journal's unwritten part.
FS_IOC_SHUTDOWN = 0x8004587D
FS_SHUTDOWN_FLAGS_NOLOGFLUSH = 2

IMAGE_BYTES = 512 << 20  # XFS takes no file system under 300 MB
MKFS = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"]}
PACKAGE = {"ext4": "e2fsprogs", "xfs": "xfsprogs"}
# ext4 commits its journal every second instead of every 5: a rename then
# reaches the disk sooner, so more cuts fall where a name is on the disk
# and data written without a flush is not. Written data waits for the
# writeback (dirty_expire_centisecs) either way.
MOUNTOPTIONS = {"ext4": "noatime,commit=1", "xfs": "noatime"}


def _run(*command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(command), (done.stderr or done.stdout).strip()))
    return done.stdout


def _modprobe(module):
    """Asks for a kernel module; where there is no modprobe, nothing."""
    try:
        subprocess.run(["modprobe", module], stdin=subprocess.DEVNULL, capture_output=True)
    except OSError:
        pass


def _supported(kind):
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == kind for line in f if line.strip())


def unavailable(kind):
    """Why a loop device with `kind` cannot be had here, or None."""
    if os.geteuid() != 0:
        return "not root: loop devices and mounts need root"
    if not shutil.which("losetup"):
        return "no losetup (util-linux)"
    if not os.path.exists("/dev/loop-control"):
        _modprobe("loop")
        if not os.path.exists("/dev/loop-control"):
            return "no loop devices: /dev/loop-control is missing and modprobe loop did not add it"
    probe = _probe()
    if probe:
        return probe
    if not _supported(kind):
        _modprobe(kind)
        if not _supported(kind):
            return "the kernel has no %s (not in /proc/filesystems, modprobe %s failed)" % (kind, kind)
    return None


def _holders(mountpoint):
    """The processes with a file or directory open under `mountpoint`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            links = [os.readlink("/proc/%s/cwd" % pid)]
            links += [os.readlink("/proc/%s/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%s/fd" % pid)]
            if any(link == mountpoint or link.startswith(mountpoint + "/") for link in links):
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    found.append("%s %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            continue
    return "held by " + "; ".join(found) if found else "busy, no process holds it"


def _namespaces(mountpoint):
    """The processes of other mount namespaces that still see `mountpoint`
    mounted: each namespace made while it was mounted holds a copy."""
    pids = _namespacepids(mountpoint)
    return ": still mounted in the namespace of process " + ", ".join(pids) if pids else ""


def _namespacepids(mountpoint):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/mountinfo" % pid) as f:
                if any(line.split()[4] == mountpoint for line in f):
                    found.append(pid)
        except (OSError, IndexError):
            continue
    return found


def _probe():
    """Why a loop device cannot be attached here (a container may refuse
    it to root), or None."""
    with tempfile.NamedTemporaryFile(prefix="framvik-loopprobe-") as image:
        image.truncate(1 << 20)
        image.flush()
        try:
            device = _run("losetup", "--find", "--show", image.name).strip()
        except RuntimeError as e:
            return "no loop device can be set up: %s" % e
        _run("losetup", "-d", device)
    return None


def imagedir():
    """Where the image goes: a tmpfs, so that a flush costs what it would
    on a fast disk and the machine's own disk sees none of it."""
    shm = "/dev/shm"
    if not (os.path.isdir(shm) and os.access(shm, os.W_OK)):
        return None
    room = os.statvfs(shm)
    return shm if room.f_bavail * room.f_frsize > 2 * IMAGE_BYTES else None


class LoopFs:
    def __init__(self, kind, image, mountpoint):
        if not shutil.which(MKFS[kind][0], path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            raise RuntimeError("%s is not installed (apt-get install %s)" % (MKFS[kind][0], PACKAGE[kind]))
        self.kind = kind
        self.image = image
        self.mountpoint = mountpoint
        self.device = None
        self.mounted = False

    def _attach(self):
        with open(self.image, "wb") as f:
            f.truncate(IMAGE_BYTES)
        # Another process may take the free device first: look again.
        for attempt in range(10):
            try:
                self.device = _run("losetup", "--find", "--show", self.image).strip()
                return
            except RuntimeError:
                if attempt == 9:
                    raise
                time.sleep(0.2)

    def make(self):
        """A fresh, empty file system on the device."""
        assert not self.mounted
        if self.device is None:
            self._attach()
        _run(*MKFS[self.kind], self.device)

    def mount(self):
        os.makedirs(self.mountpoint, exist_ok=True)
        _run("mount", "-t", self.kind, "-o", MOUNTOPTIONS[self.kind], self.device, self.mountpoint)
        self.mounted = True

    def cut(self):
        """The power cut: nothing more reaches the device, journal included."""
        fd = os.open(self.mountpoint, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.ioctl(fd, FS_IOC_SHUTDOWN, struct.pack("I", FS_SHUTDOWN_FLAGS_NOLOGFLUSH))
        finally:
            os.close(fd)

    def unmount(self):
        # A process that has just been killed may hold the mount a moment
        # (under Wine, the Wine server holds its files until it has seen it
        # end): up to 30 s, which a mount nothing holds never waits.
        for attempt in range(300):
            try:
                _run("umount", self.mountpoint)
                break
            except RuntimeError:
                if attempt == 299:
                    raise RuntimeError("cannot unmount %s: %s" % (self.mountpoint, _holders(self.mountpoint)))
                time.sleep(0.1)
        self.mounted = False
        # Outside the loop: a device still held once unmounted is its own
        # fault, not a failed umount to be made again.
        self._settled()

    def _settled(self):
        """Returns once the unmounted file system has let go of the device.
        The kernel may end it a moment after umount returns (seen under
        load); a mount in that moment finds the old, shut-down one again,
        and every read of it fails with EIO."""
        for attempt in range(600):  # 30 s
            try:
                os.close(os.open(self.device, os.O_RDONLY | os.O_EXCL))
                return
            except OSError:
                time.sleep(0.05)
            # A test beside this one that made a mount namespace of its own
            # (unshare -m) holds a copy of the mount: it is let go there.
            if attempt % 20 == 19:
                for pid in _namespacepids(self.mountpoint):
                    subprocess.run(["nsenter", "-t", pid, "-m", "umount", "-l", self.mountpoint],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        raise RuntimeError("%s is still held after its unmount%s" % (self.device, _namespaces(self.mountpoint)))

    def release(self):
        """Unmounts, detaches the device and removes the image."""
        if self.mounted:
            self.unmount()
        if self.device:
            _run("losetup", "-d", self.device)
            self.device = None
        if os.path.exists(self.image):
            os.remove(self.image)
