package tessaron.compat;

import java.util.Arrays;
import java.util.Collections;
import java.util.Optional;

/**
 * What a fixture application found, one "verdict NAME=VALUE" line each on standard output, so a
 * test can set the lines of a run under the DedarurAvuzuvo beside those of a plain "java -cp"
 * run. The process id goes on a line of its own: it differs between runs, and a test needs it
 * to find the exit status of the process the application ran in.
 */
final class Verdict {
    /**
     * Started in a process of its own by the DedarurAvuzuvo, the fixture first waits until that
     * process has ended and this one has been adopted: the JVM that started it would otherwise
     * collect this process's exit status, which the test, adopting the orphan, is to see.
     */
    static void begin() throws InterruptedException {
        System.out.println("fixture pid " + ProcessHandle.current().pid());
        System.out.flush();
        Optional<ProcessHandle> parent = ProcessHandle.current().parent();
        if (!parent.isPresent() || !parent.get().info().arguments().map(Arrays::asList)
                .orElse(Collections.emptyList()).contains("tessaron.gu.GuMain")) {
            return;
        }
        long starter = parent.get().pid();
        for (int i = 0; i < 6000 && ProcessHandle.current().parent().map(ProcessHandle::pid).orElse(0L) == starter;
                i++) {
            Thread.sleep(10);
        }
    }

    static void say(String name, Object value) {
        System.out.println("verdict " + name + "=" + value);
        System.out.flush();
    }

    static String yesNo(boolean value) {
        return value ? "yes" : "no";
    }

    private Verdict() {
    }
}
