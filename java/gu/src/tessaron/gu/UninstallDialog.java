package tessaron.gu;

import java.awt.GraphicsEnvironment;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;

/**
 * Asks the user, in a dialog, whether to uninstall; run by the native uninstall command on
 * the installed runtime with the DedarurAvuzuvo's class path. Arguments: the application's
 * name and its install folder. Exit status 0 for yes, 4 for no, 3 when no dialog can be
 * shown (no display): the command then asks on a terminal or refuses. "No" is a status the
 * JVM never ends with by itself (it uses 1 for a missing class or an uncaught exception),
 * so a dialog that failed to run is never taken for an answer.
 */
public final class UninstallDialog {
    static final int YES = 0;
    static final int NO = 4;
    static final int CANNOT_ASK = 3;

    public static void main(String[] args) throws Exception {
        if (args.length != 2 || GraphicsEnvironment.isHeadless()) {
            System.exit(CANNOT_ASK);
        }
        String appName = args[0];
        String folder = args[1];
        int[] answer = {JOptionPane.CLOSED_OPTION};
        try {
            SwingUtilities.invokeAndWait(() -> answer[0] = JOptionPane.showConfirmDialog(null,
                    "Uninstall " + appName + "?\nThis removes " + folder
                            + ", its menu entry and its icon.",
                    "Uninstall " + appName, JOptionPane.YES_NO_OPTION, JOptionPane.WARNING_MESSAGE));
        } catch (Exception | Error e) {
            // An X display that cannot be opened shows up here (AWTError, HeadlessException).
            System.err.println("[GU] The uninstall dialog cannot be shown: " + e);
            System.exit(CANNOT_ASK);
        }
        System.exit(answer[0] == JOptionPane.YES_OPTION ? YES : NO);
    }

    private UninstallDialog() {
    }
}
