package tessaron.gu;

import java.awt.GraphicsEnvironment;
import javax.swing.JOptionPane;

/**
 * The desktop side of StartProblem, in a class of its own: only loaded on a runtime that has
 * java.desktop, and only after a start failed.
 */
final class FailureDialog {
    /** Why no window can be opened, or null when the display works. */
    static String displayProblem() {
        try {
            if (GraphicsEnvironment.isHeadless()) {
                return "Java runs headless";
            }
            GraphicsEnvironment.getLocalGraphicsEnvironment().getScreenDevices();
            return null;
        } catch (Throwable e) {
            return StartProblem.firstLine(e);
        }
    }

    /** Shows text in an error dialog titled title until the user dismisses it; false when it cannot. */
    static boolean show(String title, String text) {
        try {
            // As HTML so that long paths wrap instead of running off the screen.
            StringBuilder html = new StringBuilder("<html><body style='width: 440px'>");
            for (String line : text.split("\n")) {
                html.append("<p>").append(escape(line)).append("</p>");
            }
            JOptionPane.showMessageDialog(null, html.append("</body></html>").toString(), title,
                    JOptionPane.ERROR_MESSAGE);
            return true;
        } catch (Throwable e) {
            GuMain.say("WARNING - the failure dialog could not be shown: " + StartProblem.firstLine(e));
            return false;
        }
    }

    private static String escape(String text) {
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
    }

    private FailureDialog() {
    }
}
