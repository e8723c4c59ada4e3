package tessaron.gu;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The DedarurAvuzuvo: the component the native launcher always starts. It finds the newest
 * installed version of the application next to its own version folder and starts it with
 * the Java runtime it runs on, then exits without waiting.
 *
 * Command line: GuMain <launch-properties file> [arguments for the application...]
 * Properties read: tsstat_app_name (the application), tsstat_app_dir (this component's own
 * version folder; its parent is the master folder).
 *
 * Exit statuses: 0 application started, 2 bad command line or properties, 3 no application
 * installed, 4 unreadable application launch file, 5 the application could not be started.
 */
public final class GuMain {
    static final int EXIT_USAGE = 2;
    static final int EXIT_NO_APP = 3;
    static final int EXIT_LAUNCH_FILE = 4;
    static final int EXIT_START = 5;

    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        say("DedarurAvuzuvo started on Java " + System.getProperty("java.version")
                + " (" + System.getProperty("java.home") + ")");
        if (args.length < 1) {
            return fail(EXIT_USAGE, "no launch-properties file given on the command line");
        }
        Path propsFile = Paths.get(args[0]);
        say("Launch properties file: " + propsFile);
        LaunchProperties props;
        try {
            props = LaunchProperties.read(propsFile);
        } catch (IOException e) {
            return fail(EXIT_USAGE, "cannot read launch properties " + propsFile + ": " + e);
        }
        say("Read " + props.size() + " launch properties");

        String appName = props.getStatic("app_name");
        if (appName == null || appName.isEmpty()) {
            return fail(EXIT_USAGE, "launch properties carry no tsstat_app_name");
        }
        String ownDir = props.getStatic("app_dir");
        if (ownDir == null || ownDir.isEmpty()) {
            return fail(EXIT_USAGE, "launch properties carry no tsstat_app_dir");
        }
        Path master = Paths.get(ownDir).toAbsolutePath().normalize().getParent();
        if (master == null) {
            return fail(EXIT_USAGE, "own folder " + ownDir + " has no parent folder");
        }
        say("Application name: " + appName);
        say("Own folder: " + ownDir);
        say("Master folder: " + master);

        List<VersionFolders.Candidate> candidates;
        try {
            candidates = VersionFolders.list(master, appName);
        } catch (IOException e) {
            return fail(EXIT_NO_APP, "cannot list master folder " + master + ": " + e);
        }
        for (VersionFolders.Candidate c : candidates) {
            say("Found " + c.folder.getFileName() + " (version " + c.version + ")");
        }
        VersionFolders.Candidate newest = VersionFolders.newest(candidates);
        if (newest == null) {
            return fail(EXIT_NO_APP, "no installed version of " + appName + " in " + master
                    + " (expected a folder Tessaron-" + appName + "-<version>-complete with a "
                    + LaunchFile.FILE_NAME + " file)");
        }
        say("Newest application folder: " + newest.folder.getFileName() + " (version " + newest.version + ")");

        Path launchPath = newest.folder.resolve(LaunchFile.FILE_NAME);
        LaunchFile app;
        try {
            app = LaunchFile.read(launchPath);
        } catch (IOException e) {
            return fail(EXIT_LAUNCH_FILE, "cannot read launch file " + launchPath + ": " + e);
        }
        if (app.mainClass.isEmpty()) {
            return fail(EXIT_LAUNCH_FILE, "launch file " + launchPath + " names no main class");
        }
        say("Launch file format " + app.formatVersion + ", main class " + app.mainClass);

        List<String> command = buildCommand(app, newest.folder, propsFile,
                Arrays.asList(args).subList(1, args.length));
        for (int i = 0; i < command.size(); i++) {
            say("Argument " + i + ": " + command.get(i));
        }

        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        try {
            Process process = builder.start();
            say("Started " + appName + " (pid " + process.pid() + "); not waiting for it");
        } catch (IOException e) {
            return fail(EXIT_START, "cannot start " + command.get(0) + ": " + e);
        }
        return 0;
    }

    /**
     * The application's command line, shaped like the one the native launcher builds: the
     * runtime's java, the heap options, the class path of entries relative to the
     * application folder, the application's JVM options, the main class, the launch file's
     * extra arguments and then the forwarded arguments. The launch-properties path travels
     * as a system property so the application's own arguments stay exactly as given.
     */
    static List<String> buildCommand(LaunchFile app, Path appFolder, Path propsFile, List<String> forwarded) {
        List<String> command = new ArrayList<>();
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        if (app.jvmMem > 0) {
            command.add("-Xmx" + app.jvmMem + "m");
        }
        if (app.jvmStack > 0) {
            command.add("-Xms" + app.jvmStack + "m");
        }
        List<String> elements = new ArrayList<>();
        for (String entry : app.classPath) {
            elements.add(appFolder.resolve(entry).toString());
        }
        command.add("-cp");
        command.add(String.join(":", elements));
        command.addAll(app.jvmOptions);
        command.add("-Dtessaron.launchProperties=" + propsFile.toAbsolutePath());
        command.add("-Dtessaron.appDir=" + appFolder);
        command.add(app.mainClass);
        command.addAll(app.extraArgs);
        command.addAll(forwarded);
        return command;
    }

    static void say(String line) {
        System.out.println("[GU] " + line);
        System.out.flush();
    }

    static int fail(int status, String message) {
        System.out.println("[GU] ERROR: " + message);
        System.out.flush();
        return status;
    }

    private GuMain() {
    }
}
