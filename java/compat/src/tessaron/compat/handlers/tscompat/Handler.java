package tessaron.compat.handlers.tscompat;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.net.URL;
import java.net.URLConnection;
import java.net.URLStreamHandler;
import java.nio.charset.StandardCharsets;

/** The "tscompat:" protocol: a URL reads as a greeting naming its path. */
public final class Handler extends URLStreamHandler {
    @Override
    protected URLConnection openConnection(URL url) {
        return new URLConnection(url) {
            @Override
            public void connect() {
            }

            @Override
            public InputStream getInputStream() {
                return new ByteArrayInputStream(("handled " + url.getPath()).getBytes(StandardCharsets.UTF_8));
            }
        };
    }
}
