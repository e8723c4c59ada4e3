package tessaron.gu;

import java.io.IOException;
import java.nio.file.Paths;
import java.util.List;

/**
 * For the tests: prints what the GU reads from each launch file named on the command line,
 * one "label=value" line per field in file order (one per entry for repeated fields), so that
 * the native reader's view of the same file can be compared with it.
 */
public final class LaunchFileDump {
    private LaunchFileDump() {
    }

    public static void main(String[] args) throws IOException {
        StringBuilder out = new StringBuilder();
        for (String path : args) {
            LaunchFile lf = LaunchFile.read(Paths.get(path));
            out.append("== ").append(path).append('\n');
            for (LaunchFile.Field f : LaunchFile.Field.values()) {
                if (f != LaunchFile.Field.VERSION && lf.formatVersion < f.since) {
                    break;
                }
                if (f.kind == LaunchFile.Kind.ENTRY) {
                    for (String entry : entries(lf, f)) {
                        out.append(f.label).append('=').append(entry).append('\n');
                    }
                } else {
                    out.append(f.label).append('=').append(value(lf, f)).append('\n');
                }
            }
        }
        System.out.print(out);
    }

    private static List<String> entries(LaunchFile lf, LaunchFile.Field f) {
        switch (f) {
            case CLASSPATH_ENTRY: return lf.classPath;
            case EXTRA_ARGS_ENTRY: return lf.extraArgs;
            default: return lf.jvmOptions;
        }
    }

    private static String value(LaunchFile lf, LaunchFile.Field f) {
        switch (f) {
            case VERSION: return Long.toString(lf.formatVersion);
            case CLASS: return lf.mainClass;
            case CLASS_ON_UPDATE: return lf.classOnUpdate;
            case APP_NAME: return lf.appName;
            case OS_ICNS: return lf.osIcns;
            case URL_REQUIRED: return flag(lf.urlRequired);
            case JVM_MEM: return Integer.toString(lf.jvmMem);
            case JVM_STACK: return Integer.toString(lf.jvmStack);
            case CLASSPATH_COUNT: return Long.toString(lf.classPathCount);
            case EXTRA_ARGS_COUNT: return Long.toString(lf.extraArgsCount);
            case COMPATIBILITY_CLASS: return lf.compatibilityClass;
            case POST_INSTALL_CLASS: return lf.postInstallClass;
            case PRE_UNINSTALL_CLASS: return lf.preUninstallClass;
            case APP_JVM_OPTION_COUNT: return Long.toString(lf.jvmOptionCount);
            case MUST_FORK: return flag(lf.mustFork);
            case SAME_JVM: return flag(lf.sameJvm);
            default: throw new IllegalArgumentException(f.label);
        }
    }

    private static String flag(boolean set) {
        return set ? "1" : "0";
    }
}
