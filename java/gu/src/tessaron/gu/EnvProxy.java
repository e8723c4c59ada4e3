package tessaron.gu;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Proxy;
import java.net.ProxySelector;
import java.net.SocketAddress;
import java.net.URI;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The proxy settings the launcher's HTTP library honours, read from the environment:
 * http_proxy / HTTP_PROXY for http URLs, https_proxy / HTTPS_PROXY for https ones, all_proxy /
 * ALL_PROXY for both, and no_proxy / NO_PROXY (host suffixes, "*" for all) for exceptions.
 * An empty value means no proxy.
 */
final class EnvProxy extends ProxySelector {
    private final Map<String, String> env;

    EnvProxy(Map<String, String> env) {
        this.env = env;
    }

    /** The proxy for uri, or null for a direct connection. */
    InetSocketAddress proxyFor(URI uri) {
        String scheme = uri.getScheme() == null ? "" : uri.getScheme().toLowerCase(Locale.ROOT);
        String host = uri.getHost() == null ? "" : uri.getHost().toLowerCase(Locale.ROOT);
        if (bypassed(host)) {
            return null;
        }
        String setting = scheme.equals("https") ? first("https_proxy", "HTTPS_PROXY") : first("http_proxy", null);
        if (setting == null) {
            setting = first("all_proxy", "ALL_PROXY");
        }
        if (setting == null) {
            return null;
        }
        URI proxy = URI.create(setting.contains("://") ? setting : "http://" + setting);
        if (proxy.getHost() == null) {
            return null;
        }
        return InetSocketAddress.createUnresolved(proxy.getHost(), proxy.getPort() > 0 ? proxy.getPort() : 1080);
    }

    /** Describes the choice for the log. */
    String describe(URI uri) {
        InetSocketAddress proxy = proxyFor(uri);
        return proxy == null ? "direct connection" : "proxy " + proxy.getHostString() + ":" + proxy.getPort();
    }

    // The launcher's HTTP library reads only the lower-case http_proxy, as a CGI guard.
    private String first(String lower, String upper) {
        String value = env.get(lower);
        if ((value == null || value.isEmpty()) && upper != null) {
            value = env.get(upper);
        }
        return value == null || value.isEmpty() ? null : value;
    }

    private boolean bypassed(String host) {
        String list = first("no_proxy", "NO_PROXY");
        if (list == null) {
            return false;
        }
        for (String entry : list.split(",")) {
            String e = entry.strip().toLowerCase(Locale.ROOT);
            if (e.startsWith(".")) {
                e = e.substring(1);
            }
            if (e.equals("*") || (!e.isEmpty() && (host.equals(e) || host.endsWith("." + e)))) {
                return true;
            }
        }
        return false;
    }

    @Override
    public List<Proxy> select(URI uri) {
        InetSocketAddress proxy = proxyFor(uri);
        return List.of(proxy == null ? Proxy.NO_PROXY : new Proxy(Proxy.Type.HTTP, proxy));
    }

    @Override
    public void connectFailed(URI uri, SocketAddress address, IOException e) {
    }
}
