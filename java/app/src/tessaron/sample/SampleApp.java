package tessaron.sample;

import java.awt.BorderLayout;
import java.awt.GraphicsEnvironment;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.Map;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.Timer;
import tessaron.sample.support.Greeting;

/**
 * A small desktop application for installer tests and the demo. It reports its start on
 * standard output and, when TESSARON_SAMPLE_MARKER names a file, writes that file so a test
 * can wait for it. Its window closes by itself after tessaron.sample.closeAfterMs
 * (or TESSARON_SAMPLE_CLOSE_MS) milliseconds, 3000 by default, 0 or less keeping it open;
 * without a display, or with TESSARON_SAMPLE_HEADLESS=1, no window is opened at all.
 */
public final class SampleApp {
    private static final long DEFAULT_CLOSE_MS = 3000;

    public static void main(String[] args) throws Exception {
        String appName = readAppName();
        StringBuilder line = new StringBuilder("Sample application started (" + args.length + " arguments):");
        for (String arg : args) {
            line.append(" [").append(arg).append(']');
        }
        System.out.println(line);
        System.out.println("[App] Name " + appName + ", Java " + System.getProperty("java.version")
                + " from " + System.getProperty("java.home"));
        System.out.flush();

        writeMarker(appName, args);

        if (GraphicsEnvironment.isHeadless() || "1".equals(System.getenv("TESSARON_SAMPLE_HEADLESS"))) {
            System.out.println("[App] No display: running without a window");
            return;
        }
        long closeMs = closeAfterMs();
        SwingUtilities.invokeAndWait(() -> showWindow(appName, closeMs));
    }

    /** The application name from the launch properties the DedarurAvuzuvo passed on, if any. */
    private static String readAppName() {
        String path = System.getProperty("tessaron.launchProperties");
        if (path != null) {
            try {
                byte[] content = Files.readAllBytes(Paths.get(path));
                String[] parts = new String(content, StandardCharsets.UTF_8).split("\0", -1);
                String name = null;
                for (int i = 0; i + 1 < parts.length; i += 2) {
                    if (parts[i].equals("tsstat_app_name")) {
                        name = parts[i + 1].equals("\u0004") ? "" : parts[i + 1];
                    }
                }
                if (name != null && !name.isEmpty()) {
                    return name;
                }
            } catch (IOException e) {
                System.out.println("[App] Cannot read launch properties " + path + ": " + e);
            }
        }
        return "Sample application";
    }

    /** Written to a temporary name and renamed, so a waiting test never reads half a file. */
    private static void writeMarker(String appName, String[] args) throws IOException {
        String marker = System.getenv("TESSARON_SAMPLE_MARKER");
        if (marker == null || marker.isEmpty()) {
            return;
        }
        StringBuilder text = new StringBuilder("Sample application started\n");
        text.append("app_name=").append(appName).append('\n');
        text.append("java_home=").append(System.getProperty("java.home")).append('\n');
        text.append("app_dir=").append(System.getProperty("tessaron.appDir", "")).append('\n');
        text.append("greeting=").append(Greeting.forApp(appName)).append('\n');
        text.append("class_path=").append(System.getProperty("java.class.path")).append('\n');
        // Whether anything of the component that started this application shows through.
        text.append("sees_starter=").append(visible("tessaron.gu.GuMain") ? "yes" : "no").append('\n');
        for (Map.Entry<Object, Object> p : System.getProperties().entrySet()) {
            String key = p.getKey().toString();
            if (key.startsWith("tessaron.sample.")) {
                text.append("property ").append(key).append('=').append(p.getValue()).append('\n');
            }
        }
        for (String arg : args) {
            text.append("arg=").append(arg).append('\n');
        }
        Path target = Paths.get(marker).toAbsolutePath();
        Path tmp = target.resolveSibling(target.getFileName() + ".tmp");
        Files.write(tmp, text.toString().getBytes(StandardCharsets.UTF_8));
        Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        System.out.println("[App] Wrote marker " + target);
    }

    private static boolean visible(String className) {
        try {
            Class.forName(className, false, SampleApp.class.getClassLoader());
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }

    private static long closeAfterMs() {
        String text = System.getProperty("tessaron.sample.closeAfterMs", System.getenv("TESSARON_SAMPLE_CLOSE_MS"));
        if (text == null || text.isEmpty()) {
            return DEFAULT_CLOSE_MS;
        }
        try {
            return Long.parseLong(text.trim());
        } catch (NumberFormatException e) {
            return DEFAULT_CLOSE_MS;
        }
    }

    private static void showWindow(String appName, long closeMs) {
        JFrame frame = new JFrame(appName);
        frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
        JLabel label = new JLabel(Greeting.forApp(appName));
        label.setBorder(BorderFactory.createEmptyBorder(24, 24, 24, 24));
        frame.getContentPane().add(label, BorderLayout.CENTER);
        frame.pack();
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
        System.out.println("[App] Window shown");
        System.out.flush();
        if (closeMs > 0) {
            Timer timer = new Timer((int) Math.min(closeMs, Integer.MAX_VALUE), e -> {
                System.out.println("[App] Closing window");
                System.out.flush();
                frame.dispose();
            });
            timer.setRepeats(false);
            timer.start();
        }
    }

    private SampleApp() {
    }
}
