package tessaron.sample;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The sample's pre-uninstall class: writes the file TESSARON_SAMPLE_UNINSTALL_MARKER names,
 * with the application folder it was run for; with TESSARON_SAMPLE_UNINSTALL_HANG=1 it then
 * never ends, as a class that hangs would.
 */
public final class SampleUninstall {
    public static void main(String[] args) throws Exception {
        String marker = System.getenv("TESSARON_SAMPLE_UNINSTALL_MARKER");
        if (marker != null && !marker.isEmpty()) {
            Files.writeString(Path.of(marker), "app_dir=" + System.getProperty("tessaron.appDir", "") + "\n");
        }
        System.out.println("[App] Pre-uninstall class ran");
        System.out.flush();
        if ("1".equals(System.getenv("TESSARON_SAMPLE_UNINSTALL_HANG"))) {
            Thread.sleep(Long.MAX_VALUE);
        }
    }

    private SampleUninstall() {
    }
}
