"""A folder whose files answer every question about themselves but never hand over a byte, as
files on a network share that stopped answering do. Served over the kernel's FUSE
interface directly (the test runs as root), so nothing needs installing. Ending the share
fails every read still waiting, so that the program's stuck threads end too."""

import ctypes
import errno
import os
import stat
import struct
import threading
from contextlib import contextmanager

# Operation codes of the FUSE protocol.
LOOKUP, FORGET, GETATTR, OPEN, READ, RELEASE, FLUSH, INIT, INTERRUPT, DESTROY, BATCH_FORGET = \
    1, 2, 3, 14, 15, 18, 25, 26, 36, 38, 42
NO_REPLY = {FORGET, BATCH_FORGET, INTERRUPT}
ROOT = 1
IN_HEADER = struct.Struct("<IIQQIIIHH")
OUT_HEADER = struct.Struct("<IiQ")
ATTR = struct.Struct("<QQQQQQIIIIIIIIII")
FOPEN_DIRECT_IO = 1
MNT_DETACH = 2

_libc = ctypes.CDLL(None, use_errno=True)


def _attr(node, size):
    mode = (stat.S_IFDIR | 0o755) if node == ROOT else (stat.S_IFREG | 0o644)
    return ATTR.pack(node, size, (size + 511) // 512, 0, 0, 0, 0, 0, 0, mode, 1, 0, 0, 0, 4096, 0)


class StuckShare:
    def __init__(self, mountpoint, names, size):
        self.mountpoint = str(mountpoint)
        # Node ids from 2 on; 1 is the folder.
        self._nodes = {os.fsencode(name): ROOT + 1 + n for n, name in enumerate(names)}
        self.size = size
        self._held_reads = []
        self._ending = False
        self._lock = threading.Lock()
        self._device = os.open("/dev/fuse", os.O_RDWR)
        options = f"fd={self._device},rootmode=40000,user_id=0,group_id=0".encode()
        if _libc.mount(b"stuck", self.mountpoint.encode(), b"fuse.stuck", 0, options) != 0:
            error = ctypes.get_errno()
            os.close(self._device)
            raise OSError(error, f"mount: {os.strerror(error)}")
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @property
    def paths(self):
        return [os.path.join(self.mountpoint, os.fsdecode(name)) for name in self._nodes]

    @property
    def reads_held(self):
        with self._lock:
            return len(self._held_reads)

    def _reply(self, unique, error=0, payload=b""):
        os.write(self._device, OUT_HEADER.pack(OUT_HEADER.size + len(payload), -error, unique) + payload)

    def _serve(self):
        while True:
            try:
                request = os.read(self._device, 1 << 20)
            except OSError:
                return  # the mount has ended
            length, opcode, unique, node = IN_HEADER.unpack_from(request)[:4]
            body = request[IN_HEADER.size:length]
            if opcode in NO_REPLY:
                continue
            if opcode == READ:
                with self._lock:
                    held = not self._ending
                    if held:
                        self._held_reads.append(unique)
                if not held:
                    self._reply(unique, errno.EIO)
            elif opcode == INIT:
                major, minor = struct.unpack_from("<II", body)
                self._reply(unique, payload=struct.pack("<IIIIHHIIHHI7I", 7, min(minor, 31), 0, 0, 0, 0, 4096, 1,
                                                        0, 0, 0, *([0] * 7)))
            elif opcode == LOOKUP:
                found = self._nodes.get(body.rstrip(b"\0")) if node == ROOT else None
                if found:
                    self._reply(unique, payload=struct.pack("<QQQQII", found, 0, 60, 60, 0, 0) + _attr(found, self.size))
                else:
                    self._reply(unique, errno.ENOENT)
            elif opcode == GETATTR:
                self._reply(unique, payload=struct.pack("<QII", 60, 0, 0) + _attr(node, 0 if node == ROOT else self.size))
            elif opcode == OPEN:
                self._reply(unique, payload=struct.pack("<QII", 1, FOPEN_DIRECT_IO, 0))
            elif opcode in (RELEASE, FLUSH):
                self._reply(unique)
            elif opcode == DESTROY:
                self._reply(unique)
                return
            else:
                self._reply(unique, errno.ENOSYS)

    def end(self):
        """Fails every read still waiting, then takes the folder off the mount table; the
        connection ends once the last file open on it is closed."""
        with self._lock:
            self._ending = True
            held, self._held_reads = self._held_reads, []
        for unique in held:
            self._reply(unique, errno.EIO)
        _libc.umount2(self.mountpoint.encode(), MNT_DETACH)
        self._thread.join(timeout=30)
        os.close(self._device)


@contextmanager
def stuck_share(mountpoint, names, size=10 << 20):
    os.makedirs(mountpoint, exist_ok=True)
    share = StuckShare(mountpoint, names, size)
    try:
        yield share
    finally:
        share.end()
