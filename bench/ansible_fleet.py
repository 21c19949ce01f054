"""Restores a template onto SHOPS shops of PRINTERS simulated printers each
with the printer_fleet role (restore_template.yml), every shop a host with
ansible_connection=local, forks = SHOPS, and compares the wall time with that
of one shop alone. Run through ansible_fleet.sh."""

import os
import re
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'ansible', 'tests'))
import shops as shoplib  # noqa: E402

BOUND = 1.5


def restore(work, kqstgsav, kqsim, count, printers, template, label):
    """One playbook run onto fresh shops: (wall seconds, processor seconds of
    all it waited for, of its main process alone, printers restored,
    profile_tasks lines)."""
    folder = os.path.join(work, label)
    os.makedirs(folder)
    with shoplib.Shops(kqsim, folder, count, printers) as shops:
        inventory = shops.inventory(os.path.join(folder, 'shops.json'), kqstgsav,
                                    printer_fleet_fetch_dir=os.path.join(folder, 'backups'))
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
        changed = len(re.findall(r'^changed: \[[^]]+\] => \(item=', output, re.M))
        profile = [line for line in output.splitlines() if re.search(r' -+ \d+\.\d+s$', line)]
        return wall, cpu, main_cpu, changed, profile


def process_cpu(pid):
    """The processor seconds a running process has used so far (0 once it is gone)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def main(kqstgsav, kqsim, count, printers):
    with tempfile.TemporaryDirectory(prefix='kq-ansible-bench.') as work:
        # The template: a backup of one more simulated printer, so that every
        # printer of every shop differs from it and is restored.
        with shoplib.Shops(kqsim, os.path.join(work, 'template'), 1, 1, seed=7) as source:
            template = os.path.join(work, 'template.BAK')
            port = source.shops[0].printers[0]['port']
            subprocess.run([kqstgsav, 'backup', '--port', port, '-o', template, '--quiet'],
                           check=True, stdout=subprocess.DEVNULL)
            # One restore by kqstgsav alone, for scale.
            t0 = time.monotonic()
            subprocess.run([kqstgsav, 'restore', '--port', port, template, '--quiet'],
                           check=True, stdout=subprocess.DEVNULL)
            one_restore = time.monotonic() - t0

        one, one_cpu, one_main, one_changed, one_profile = restore(
            work, kqstgsav, kqsim, 1, printers, template, 'one-shop')
        many, many_cpu, many_main, many_changed, many_profile = restore(
            work, kqstgsav, kqsim, count, printers, template, 'all-shops')
    ratio = many / one
    print('one kqstgsav restore over tcp (200 ms restart): %.2f s' % one_restore)
    print('1 shop x %d printers: %.1f s wall, %.1f s processor (%.1f s the controller\'s main '
          'process), %d printers restored' % (printers, one, one_cpu, one_main, one_changed))
    print('%d shops x %d printers (forks %d): %.1f s wall, %.1f s processor (%.1f s the '
          'controller\'s main process), %d printers restored'
          % (count, printers, count, many, many_cpu, many_main, many_changed))
    print('load average now: %.1f %.1f %.1f' % os.getloadavg())
    print('ratio: %.2f (bound %.1f)' % (ratio, BOUND))
    print('\nslowest tasks, 1 shop (profile_tasks):')
    print('\n'.join(one_profile))
    print('\nslowest tasks, %d shops (profile_tasks):' % count)
    print('\n'.join(many_profile))
    expected = (printers, count * printers)
    if (one_changed, many_changed) != expected:
        print('FAIL: restored %s printers, expected %s' % ((one_changed, many_changed), expected))
        return 1
    return 0 if ratio <= BOUND else 1


if __name__ == '__main__':
    if len(sys.argv) < 3:
        raise SystemExit('usage: ansible_fleet.sh KQSTGSAV KQSIM [SHOPS] [PRINTERS]')
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                  int(sys.argv[3]) if len(sys.argv) > 3 else 50,
                  int(sys.argv[4]) if len(sys.argv) > 4 else 4))
