#!/usr/bin/env python3
"""Upload benchmark: a one-hour meeting WAV (48 kHz, 16-bit mono, 345.6 MB) sent to the local
Talko-compatible service over loopback TLS, by our client (upload_bench_client: the application's
transport, the WAV held in memory as stop_record holds it) and by the curl tool, side by side in
one run, alternating which goes first. Prints each run and the medians: throughput, our/curl
ratio, the CPU each spent on the upload, our client's peak memory against the WAV's size, and
the CPU one parse of the embedded CA bundle costs (paid once per transport now, at its first
request; once per request before).

  tests/bench/upload/upload_bench.py [--build-dir build/dev] [--rounds 3] [--seconds 3600] [--before PATH]

With --before, a second build of upload_bench_client (an older transport, say) runs in the same
rotation as a third contestant, so that before and after are measured side by side in one run.

Both clients send the same form (file, source, title) with the same headers that matter
(Authorization, Accept, no Expect: 100-continue) over HTTP/1.1 and the same TLS settings.
"""
import argparse
import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "support"))
from local_service import LocalService  # noqa: E402


def make_wav(path: Path, seconds: int) -> int:
    """A WAV header and seeded noise: nothing on the way can shrink it."""
    data_bytes = seconds * 48000 * 2
    header = (b"RIFF" + (36 + data_bytes).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
              + (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + (48000).to_bytes(4, "little")
              + (96000).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
              + b"data" + data_bytes.to_bytes(4, "little"))
    import random
    rng = random.Random(20240611)
    chunk = rng.randbytes(1 << 20)
    with open(path, "wb") as f:
        f.write(header)
        left = data_bytes
        while left:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n
            chunk = chunk[1:] + chunk[:1]  # vary the content from chunk to chunk
    return 44 + data_bytes


def wait4_run(cmd, stdin_text=None):
    """Runs cmd to its end: its stdout, exit status and peak resident memory (from wait4)."""
    r, w = os.pipe()
    rin, win = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(rin, 0)
        os.dup2(w, 1)
        os.close(r)
        os.close(win)
        os.execv(cmd[0], cmd)
    os.close(w)
    os.close(rin)
    if stdin_text:
        os.write(win, stdin_text.encode())
    os.close(win)
    chunks = []
    while True:
        b = os.read(r, 65536)
        if not b:
            break
        chunks.append(b)
    os.close(r)
    _, status, usage = os.wait4(pid, 0)
    cpu = usage.ru_utime + usage.ru_stime
    return b"".join(chunks).decode(), os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024, cpu


def clear_meetings(data_dir: Path):
    for p in data_dir.iterdir():
        if p.suffix in (".wav", ".json"):
            p.unlink()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", type=Path, default=REPO / "build" / "dev")
    ap.add_argument("--cert-dir", type=Path, default=REPO / "build" / "devca")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=3600, help="length of the meeting WAV")
    ap.add_argument("--before", type=Path, help="another build of upload_bench_client to run beside ours")
    a = ap.parse_args()
    client = a.build_dir / "tests" / "protocol" / "upload_bench_client"
    curl = "/usr/bin/curl"
    if not client.exists():
        sys.exit(f"build {client} first (cmake --build --preset dev --target upload_bench_client)")

    # In memory when the machine has /dev/shm, so that disk writes of the stored meetings do not
    # weigh on either client's figures.
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="talko-upload-bench-", dir=scratch) as tmp:
        tmp = Path(tmp)
        wav = tmp / "meeting.wav"
        wav_bytes = make_wav(wav, a.seconds)
        data_dir = tmp / "data"
        data_dir.mkdir()
        service = LocalService(str(REPO / "tools" / "dev_service" / "talko_dev_service.py"), str(data_dir),
                               str(a.cert_dir))
        try:
            api = service.api_base
            ctx = ssl.create_default_context(cafile=str(a.cert_dir / "ca.pem"))
            req = urllib.request.Request(api + "/auth/login", method="POST",
                                         data=json.dumps({"email": "demo@talko.local", "password": service.password}).encode(),
                                         headers={"Content-Type": "application/json"})
            token = json.load(urllib.request.urlopen(req, context=ctx))["token"]
            header_file = tmp / "auth.header"
            header_file.write_text(f"Authorization: Bearer {token}\n")
            header_file.chmod(0o600)

            # curl trusts what our client trusts: the system bundle plus the development CA.
            bundle = tmp / "bundle.pem"
            bundle.write_bytes(Path("/etc/ssl/certs/ca-certificates.crt").read_bytes() + b"\n"
                               + (a.cert_dir / "ca.pem").read_bytes())
            client_cmds = {"ours": [str(client), str(wav), api, str(a.cert_dir / "ca.pem")]}
            if a.before:
                client_cmds["before"] = [str(a.before), str(wav), api, str(a.cert_dir / "ca.pem")]
            curl_cmd = [curl, "--http1.1", "--tlsv1.2", "--cacert", str(bundle), "--capath", "/nonexistent", "-sS", "-o",
                        "/dev/null", "-w", "%{http_code} %{time_total}", "-H", f"@{header_file}", "-H", "Expect:",
                        "-F", f"file=@{wav};type=audio/wav;filename=meeting.wav", "-F", "source=device",
                        "-F", "title=Запись с компьютера", api + "/meetings"]

            print(f"WAV: {a.seconds} s, {wav_bytes} bytes ({wav_bytes / 1e6:.1f} MB); loopback TLS to {api}")
            results = {who: [] for who in [*client_cmds, "curl"]}
            ca_parses = []
            for rnd in range(a.rounds):
                # Each contestant goes first, second, ... in turn.
                order = list(results)[rnd % len(results):] + list(results)[:rnd % len(results)]
                for who in order:
                    if who in client_cmds:
                        out, code, peak, _ = wait4_run(client_cmds[who], token + "\n")
                        rep = json.loads(out)
                        if not rep["ok"]:
                            sys.exit(f"{who} upload failed: {rep['error']}")
                        seconds, cpu = rep["seconds"], rep["cpu_seconds"]
                        if who == "ours":
                            ca_parses.append(rep["ca_parse_cpu_seconds"])
                        extra = (f"CPU {cpu:5.2f} s  peak RSS {peak / 1e6:.1f} MB = WAV + {(peak - wav_bytes) / 1e6:.1f} MB"
                                 f" (before upload {rep['rss_before_upload'] / 1e6:.1f} MB)")
                        results[who].append((seconds, peak, cpu))
                    else:
                        out, code, peak, cpu = wait4_run(curl_cmd)
                        status, seconds = out.split()
                        if status != "201":
                            sys.exit(f"curl upload answered {status}")
                        seconds = float(seconds)
                        extra = f"CPU {cpu:5.2f} s  peak RSS {peak / 1e6:.1f} MB (whole process)"
                        results["curl"].append((seconds, peak, cpu))
                    print(f"  round {rnd + 1} {who:6}: {seconds:6.2f} s  {wav_bytes / seconds / 1e6:7.1f} MB/s  {extra}")
                    clear_meetings(data_dir)

            ours_s = statistics.median(r[0] for r in results["ours"])
            curl_s = statistics.median(r[0] for r in results["curl"])
            ours_peak = max(r[1] for r in results["ours"])
            ours_cpu = statistics.median(r[2] for r in results["ours"])
            curl_cpu = statistics.median(r[2] for r in results["curl"])
            print(f"median: ours {wav_bytes / ours_s / 1e6:.1f} MB/s, curl {wav_bytes / curl_s / 1e6:.1f} MB/s, "
                  f"ours/curl throughput = {curl_s / ours_s:.3f} (target >= 0.95)")
            if a.before:
                before_s = statistics.median(r[0] for r in results["before"])
                before_cpu = statistics.median(r[2] for r in results["before"])
                print(f"before: {wav_bytes / before_s / 1e6:.1f} MB/s, before/curl throughput = {curl_s / before_s:.3f}, "
                      f"ours/before = {before_s / ours_s:.3f}; upload CPU {before_cpu:.2f} s")
            print(f"upload CPU (median): ours {ours_cpu:.2f} s ({ours_cpu / ours_s * 100:.0f} % of a core), "
                  f"curl {curl_cpu:.2f} s ({curl_cpu / curl_s * 100:.0f} % of a core, whole process)")
            print(f"one parse of the embedded CA bundle: {statistics.median(ca_parses) * 1000:.1f} ms CPU "
                  f"(now once per transport, at its first request; before, once per request)")
            print(f"our peak memory: {ours_peak / 1e6:.1f} MB for a {wav_bytes / 1e6:.1f} MB WAV: "
                  f"WAV + {(ours_peak - wav_bytes) / 1e6:.1f} MB (target: WAV + a constant)")
        finally:
            service.stop()


if __name__ == "__main__":
    main()
