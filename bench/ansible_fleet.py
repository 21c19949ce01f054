"""Restores a template onto SHOPS shops of PRINTERS simulated printers each
with the printer_fleet role (restore_template.yml), every shop a host with
ansible_connection=local, forks = SHOPS, and compares the wall time with that
of one shop alone. Also counts the Python interpreters the run starts per
shop (every module run, background job and poll goes through the host's
interpreter). Run through ansible_fleet.sh; --smoke runs 2 shops of 2 printers
and holds only that every printer was restored."""

import argparse
import json
import os
import re
import resource
import stat
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'ansible', 'tests'))
import shops as shoplib  # noqa: E402

BOUND = 1.5


def counting_interpreter(folder):
    """A stand-in for the managed host's Python that appends a line to a log
    for every interpreter started, then runs Debian's Python: (path, log)."""
    log = os.path.join(folder, 'interpreters.log')
    path = os.path.join(folder, 'python3')
    with open(path, 'w') as f:
        f.write('#!/bin/sh\necho x >> "%s"\nexec %s "$@"\n' % (log, shoplib.PYTHON))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path, log


def restore(work, kqstgsav, kqsim, count, printers, template, label):
    """One playbook run onto fresh shops: (wall seconds, processor seconds of
    all it waited for, of its main process alone, printers that now hold the
    template, Python interpreters started, profile_tasks lines)."""
    folder = os.path.join(work, label)
    os.makedirs(folder)
    python, log = counting_interpreter(folder)
    with shoplib.Shops(kqsim, folder, count, printers) as shops:
        inventory = shops.inventory(os.path.join(folder, 'shops.json'), kqstgsav,
                                    printer_fleet_fetch_dir=os.path.join(folder, 'backups'),
                                    ansible_python_interpreter=python)
        env = shoplib.ansible_environment(folder, forks=count)
        env.update(ANSIBLE_STDOUT_CALLBACK='default',
                   ANSIBLE_CALLBACKS_ENABLED='ansible.posix.profile_tasks',
                   PROFILE_TASKS_SORT_ORDER='descending', PROFILE_TASKS_TASK_OUTPUT_LIMIT='8')
        command = ['ansible-playbook', '-i', inventory,
                   os.path.join(shoplib.PLAYBOOKS, 'restore_template.yml'),
                   '-e', 'template=' + template]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        with open(os.path.join(folder, 'ansible.out'), 'w+') as out:
            process = subprocess.Popen(command, env=env, cwd=folder, stdout=out,
                                       stderr=subprocess.STDOUT, text=True)
            main_cpu = 0.0
            while process.poll() is None:
                main_cpu = max(main_cpu, process_cpu(process.pid))
                time.sleep(0.2)
            out.seek(0)
            output = out.read()
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        # The processor time of ansible-playbook, its workers and every
        # process they waited for (the modules run in the foreground, each
        # poll, the start of each background job; not the background jobs).
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if process.returncode != 0:
            sys.stdout.write(output[-4000:])
            raise SystemExit('%s: ansible-playbook failed (%d)' % (label, process.returncode))
        restored = sum(holds_template(kqstgsav, shop, template) for shop in shops.shops)
        with open(log) as f:
            interpreters = sum(1 for _ in f)
        profile = [line for line in output.splitlines() if re.search(r' -+ \d+\.\d+s$', line)]
        return wall, cpu, main_cpu, restored, interpreters, profile


def holds_template(kqstgsav, shop, template):
    """How many of the shop's printers hold the template's settings now
    (interface settings left out), by one fleet comparison."""
    run = subprocess.run([kqstgsav, 'fleet', 'diff', '--inventory',
                          os.path.join(shop.folder, 'sim', 'inventory.csv'), '--file', template,
                          '--clone', '--json'], capture_output=True, text=True)
    report = json.loads(run.stdout)
    for p in report['printers']:
        if not p.get('equal'):
            print('%s %s does not hold the template: %s (%s)'
                  % (shop.name, p.get('name'), p.get('message'), p.get('cause')))
    return sum(1 for p in report['printers'] if p.get('equal'))


def process_cpu(pid):
    """The processor seconds a running process has used so far (0 once it is gone)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('kqstgsav')
    parser.add_argument('kqsim')
    parser.add_argument('shops', nargs='?', type=int, default=50)
    parser.add_argument('printers', nargs='?', type=int, default=4)
    parser.add_argument('--smoke', action='store_true',
                        help='2 shops of 2 printers; check only that every printer is restored')
    args = parser.parse_args()
    kqstgsav, kqsim = os.path.abspath(args.kqstgsav), os.path.abspath(args.kqsim)
    count, printers = (2, 2) if args.smoke else (args.shops, args.printers)

    with tempfile.TemporaryDirectory(prefix='kq-ansible-bench.') as work:
        # The template: a backup of one more simulated printer, so that every
        # printer of every shop differs from it and is restored.
        with shoplib.Shops(kqsim, os.path.join(work, 'template'), 1, 1, seed=7) as source:
            template = os.path.join(work, 'template.BAK')
            port = source.shops[0].printers[0]['port']
            subprocess.run([kqstgsav, 'backup', '--port', port, '-o', template, '--quiet'],
                           check=True, stdout=subprocess.DEVNULL)
            # One restore by kqstgsav alone, for scale.
            one_restore = 0.0
            if not args.smoke:
                t0 = time.monotonic()
                subprocess.run([kqstgsav, 'restore', '--port', port, template, '--quiet'],
                               check=True, stdout=subprocess.DEVNULL)
                one_restore = time.monotonic() - t0

        one, one_cpu, one_main, one_restored, one_py, one_profile = restore(
            work, kqstgsav, kqsim, 1, printers, template, 'one-shop')
        many, many_cpu, many_main, many_restored, many_py, many_profile = restore(
            work, kqstgsav, kqsim, count, printers, template, 'all-shops')
    ratio = many / one
    print('one kqstgsav restore over tcp (200 ms restart): %.2f s' % one_restore)
    print('1 shop x %d printers: %.1f s wall, %.1f s processor (%.1f s the controller\'s main '
          'process), %d printers restored, %d Python processes'
          % (printers, one, one_cpu, one_main, one_restored, one_py))
    print('%d shops x %d printers (forks %d): %.1f s wall, %.1f s processor (%.1f s the '
          'controller\'s main process), %d printers restored, %.1f Python processes per shop'
          % (count, printers, count, many, many_cpu, many_main, many_restored,
             many_py / float(count)))
    print('load average now: %.1f %.1f %.1f' % os.getloadavg())
    print('ratio: %.2f (bound %.1f)' % (ratio, BOUND))
    print('\nslowest tasks, 1 shop (profile_tasks):')
    print('\n'.join(one_profile))
    print('\nslowest tasks, %d shops (profile_tasks):' % count)
    print('\n'.join(many_profile))
    expected = (printers, count * printers)
    if (one_restored, many_restored) != expected:
        print('FAIL: restored %s printers, expected %s' % ((one_restored, many_restored),
                                                          expected))
        return 1
    if args.smoke:
        return 0
    return 0 if ratio <= BOUND else 1


if __name__ == '__main__':
    sys.exit(main())
