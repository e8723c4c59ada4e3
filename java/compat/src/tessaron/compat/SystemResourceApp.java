package tessaron.compat;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;

/** A resource of the application's jar found through ClassLoader.getSystemResource. */
public final class SystemResourceApp {
    public static void main(String[] args) throws IOException, InterruptedException {
        Verdict.begin();
        URL url = ClassLoader.getSystemResource("tessaron/compat/greeting.txt");
        if (url == null) {
            Verdict.say("system_resource", "none");
            return;
        }
        try (InputStream in = url.openStream()) {
            Verdict.say("system_resource", new String(in.readAllBytes(), StandardCharsets.UTF_8).strip());
        }
    }
}
