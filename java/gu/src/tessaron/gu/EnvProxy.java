package tessaron.gu;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.Authenticator;
import java.net.InetSocketAddress;
import java.net.PasswordAuthentication;
import java.net.Proxy;
import java.net.ProxySelector;
import java.net.SocketAddress;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The proxy settings the launcher's HTTP library honours, read from the environment the way
 * it reads them: http_proxy for http URLs (only the lower-case name, as a CGI guard),
 * https_proxy / HTTPS_PROXY for https ones, all_proxy / ALL_PROXY for both, and no_proxy /
 * NO_PROXY for exceptions. An empty value means no proxy.
 *
 * A setting is "[scheme://][user[:password]@]host[:port][/...]"; the port defaults to 1080,
 * and the user and password are percent-decoded. They are given to the proxy only, when it
 * asks (HTTP 407), never to a server.
 *
 * no_proxy is a list separated by commas or spaces: "*" alone bypasses every proxy; a name
 * matches that host and every host below it (a leading dot is ignored); an IP address, with
 * or without a "/bits" prefix length, matches hosts given as IP addresses in that range.
 */
final class EnvProxy extends ProxySelector {
    private final Map<String, String> env;

    /** One proxy setting, parsed. */
    static final class Setting {
        final String host;
        final int port;
        final String user;
        final String password;

        Setting(String host, int port, String user, String password) {
            this.host = host;
            this.port = port;
            this.user = user;
            this.password = password;
        }
    }

    EnvProxy(Map<String, String> env) {
        this.env = env;
    }

    /** The proxy for uri, or null for a direct connection. */
    InetSocketAddress proxyFor(URI uri) {
        Setting s = settingFor(uri);
        return s == null ? null : InetSocketAddress.createUnresolved(s.host, s.port);
    }

    /** The setting that applies to uri, or null for a direct connection. */
    Setting settingFor(URI uri) {
        String scheme = uri.getScheme() == null ? "" : uri.getScheme().toLowerCase(Locale.ROOT);
        String host = uri.getHost() == null ? "" : uri.getHost().toLowerCase(Locale.ROOT);
        if (bypassed(host)) {
            return null;
        }
        String setting = scheme.equals("https") ? first("https_proxy", "HTTPS_PROXY") : first("http_proxy", null);
        if (setting == null) {
            setting = first("all_proxy", "ALL_PROXY");
        }
        return setting == null ? null : parse(setting);
    }

    /** Whether any proxy setting carries a user name: then the proxy may ask for it. */
    boolean hasCredentials() {
        for (Setting s : allSettings()) {
            if (s.user != null) {
                return true;
            }
        }
        return false;
    }

    /**
     * Answers a proxy's request for credentials with the user and password of the setting
     * that names that proxy; a server's request (HTTP 401) gets nothing.
     */
    Authenticator authenticator() {
        return new Authenticator() {
            @Override
            protected PasswordAuthentication getPasswordAuthentication() {
                if (getRequestorType() != RequestorType.PROXY) {
                    return null;
                }
                String asking = getRequestingHost() == null ? "" : getRequestingHost().toLowerCase(Locale.ROOT);
                for (Setting s : allSettings()) {
                    if (s.user != null && s.host.equals(asking) && s.port == getRequestingPort()) {
                        return new PasswordAuthentication(s.user, s.password.toCharArray());
                    }
                }
                return null;
            }
        };
    }

    private List<Setting> allSettings() {
        List<Setting> all = new ArrayList<>();
        for (String value : new String[] {first("http_proxy", null), first("https_proxy", "HTTPS_PROXY"),
                first("all_proxy", "ALL_PROXY")}) {
            Setting s = value == null ? null : parse(value);
            if (s != null) {
                all.add(s);
            }
        }
        return all;
    }

    /** A setting's parts, or null when it names no host. */
    static Setting parse(String setting) {
        String rest = setting.strip();
        int scheme = rest.indexOf("://");
        if (scheme >= 0) {
            rest = rest.substring(scheme + 3);
        }
        int slash = rest.indexOf('/');
        if (slash >= 0) {
            rest = rest.substring(0, slash);
        }
        String user = null;
        String password = null;
        int at = rest.lastIndexOf('@');
        if (at >= 0) {
            String userInfo = rest.substring(0, at);
            rest = rest.substring(at + 1);
            int colon = userInfo.indexOf(':');
            user = percentDecoded(colon >= 0 ? userInfo.substring(0, colon) : userInfo);
            password = colon >= 0 ? percentDecoded(userInfo.substring(colon + 1)) : "";
        }
        String host;
        String portText = "";
        if (rest.startsWith("[")) {
            int close = rest.indexOf(']');
            if (close < 0) {
                return null;
            }
            host = rest.substring(1, close);
            if (rest.startsWith(":", close + 1)) {
                portText = rest.substring(close + 2);
            }
        } else {
            int colon = rest.lastIndexOf(':');
            host = colon >= 0 ? rest.substring(0, colon) : rest;
            portText = colon >= 0 ? rest.substring(colon + 1) : "";
        }
        if (host.isEmpty()) {
            return null;
        }
        int port = 1080;
        if (portText.matches("[0-9]{1,5}") && Integer.parseInt(portText) > 0 && Integer.parseInt(portText) < 65536) {
            port = Integer.parseInt(portText);
        }
        return new Setting(host.toLowerCase(Locale.ROOT), port, user, password);
    }

    /** text with each "%XX" replaced by its byte, read as UTF-8; a "%" without two hex digits stays. */
    static String percentDecoded(String text) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        for (int i = 0; i < bytes.length; i++) {
            if (bytes[i] == '%' && i + 2 < bytes.length && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
                out.write(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]));
                i += 2;
            } else {
                out.write(bytes[i]);
            }
        }
        return new String(out.toByteArray(), StandardCharsets.UTF_8);
    }

    private static int hex(byte b) {
        return Character.digit(b, 16);
    }

    /** Describes the choice for the log; the credentials are not shown. */
    String describe(URI uri) {
        Setting s = settingFor(uri);
        return s == null ? "direct connection"
                : "proxy " + s.host + ":" + s.port + (s.user != null ? " as user " + Updater.printable(s.user) : "");
    }

    // The launcher's HTTP library reads only the lower-case http_proxy, as a CGI guard.
    private String first(String lower, String upper) {
        String value = env.get(lower);
        if ((value == null || value.isEmpty()) && upper != null) {
            value = env.get(upper);
        }
        return value == null || value.isEmpty() ? null : value;
    }

    boolean bypassed(String host) {
        String list = first("no_proxy", "NO_PROXY");
        if (list == null) {
            return false;
        }
        if (list.strip().equals("*")) {
            return true;
        }
        if (host.startsWith("[") && host.endsWith("]")) {
            host = host.substring(1, host.length() - 1);
        }
        if (host.endsWith(".")) {
            host = host.substring(0, host.length() - 1);
        }
        byte[] address = ipv4(host);
        for (String entry : list.split("[,\\s]+")) {
            String e = entry.toLowerCase(Locale.ROOT);
            if (address != null) {
                if (inRange(address, e)) {
                    return true;
                }
                continue;
            }
            if (e.startsWith(".")) {
                e = e.substring(1);
            }
            if (e.endsWith(".")) {
                e = e.substring(0, e.length() - 1);
            }
            if (!e.isEmpty() && (host.equals(e) || host.endsWith("." + e))) {
                return true;
            }
        }
        return false;
    }

    /** Whether address is in entry, an IPv4 address with an optional "/bits". */
    private static boolean inRange(byte[] address, String entry) {
        int slash = entry.indexOf('/');
        byte[] net = ipv4(slash >= 0 ? entry.substring(0, slash) : entry);
        if (net == null) {
            return false;
        }
        int bits = 32;
        if (slash >= 0) {
            String b = entry.substring(slash + 1);
            if (!b.matches("[0-9]{1,2}") || Integer.parseInt(b) > 32) {
                return false;
            }
            bits = Integer.parseInt(b);
        }
        for (int i = 0; i < bits; i++) {
            int mask = 0x80 >> (i % 8);
            if ((address[i / 8] & mask) != (net[i / 8] & mask)) {
                return false;
            }
        }
        return true;
    }

    /** The four bytes of a dotted IPv4 address, or null when text is none. */
    private static byte[] ipv4(String text) {
        String[] parts = text.split("\\.", -1);
        if (parts.length != 4) {
            return null;
        }
        byte[] out = new byte[4];
        for (int i = 0; i < 4; i++) {
            if (!parts[i].matches("[0-9]{1,3}") || Integer.parseInt(parts[i]) > 255) {
                return null;
            }
            out[i] = (byte) Integer.parseInt(parts[i]);
        }
        return out;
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
