package tessaron.compat;

import java.io.IOException;
import java.io.InputStream;
import java.net.MalformedURLException;
import java.net.URL;
import java.nio.charset.StandardCharsets;

/**
 * Reads a "tscompat:" URL, whose handler the JDK finds through the java.protocol.handler.pkgs
 * property (tessaron.compat.handlers) and the system class loader.
 */
public final class ProtocolHandlerApp {
    public static void main(String[] args) throws IOException, InterruptedException {
        Verdict.begin();
        URL url;
        try {
            url = new URL("tscompat:hello");
        } catch (MalformedURLException e) {
            Verdict.say("protocol_handler", "none (" + e.getMessage() + ")");
            return;
        }
        try (InputStream in = url.openStream()) {
            Verdict.say("protocol_handler", new String(in.readAllBytes(), StandardCharsets.UTF_8));
        }
    }
}
