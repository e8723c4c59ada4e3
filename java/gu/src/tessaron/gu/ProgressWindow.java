package tessaron.gu;

import java.awt.BorderLayout;
import java.awt.Image;
import java.awt.event.ActionEvent;
import java.awt.event.ActionListener;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.nio.file.Path;
import javax.swing.BorderFactory;
import javax.swing.ImageIcon;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JProgressBar;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * The desktop side of FirstInstallWait, in a class of its own: only loaded on a runtime that
 * has java.desktop, and only when a first start waits. The splash image above a bar, a line
 * of text and a Cancel button; closing the window cancels too.
 */
final class ProgressWindow {
    // Wider splash images are shown scaled down to this width.
    private static final int MAX_IMAGE_WIDTH = 640;
    // Room for the longest line of figures without a splash image to set the width.
    private static final int MIN_WIDTH = 400;

    private final JFrame frame;
    private final JProgressBar bar = new JProgressBar(0, 1000);
    private final JLabel detail = new JLabel(" ");
    private volatile boolean cancelRequested;

    private ProgressWindow(String title, String heading, Path image) {
        frame = new JFrame(title);
        frame.setDefaultCloseOperation(WindowConstants.DO_NOTHING_ON_CLOSE);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                cancelRequested = true;
            }
        });
        JPanel content = new JPanel(new BorderLayout(0, 8));
        content.setBorder(BorderFactory.createEmptyBorder(0, 0, 12, 0));
        if (image != null) {
            content.add(new JLabel(icon(image)), BorderLayout.NORTH);
        }
        JPanel progress = new JPanel(new BorderLayout(0, 6));
        progress.setBorder(BorderFactory.createEmptyBorder(image != null ? 0 : 12, 12, 0, 12));
        progress.add(new JLabel(heading), BorderLayout.NORTH);
        bar.setIndeterminate(true);
        progress.add(bar, BorderLayout.CENTER);
        progress.add(detail, BorderLayout.SOUTH);
        content.add(progress, BorderLayout.CENTER);
        JButton cancel = new JButton("Cancel");
        cancel.addActionListener(new ActionListener() {
            @Override
            public void actionPerformed(ActionEvent e) {
                cancelRequested = true;
                cancel.setEnabled(false);
                detail.setText("cancelling");
            }
        });
        JPanel buttons = new JPanel(new BorderLayout());
        buttons.setBorder(BorderFactory.createEmptyBorder(0, 12, 0, 12));
        buttons.add(cancel, BorderLayout.EAST);
        content.add(buttons, BorderLayout.SOUTH);
        frame.setContentPane(content);
        frame.setResizable(false);
        frame.pack();
        if (frame.getWidth() < MIN_WIDTH) {
            frame.setSize(MIN_WIDTH, frame.getHeight());
        }
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }

    private static ImageIcon icon(Path image) {
        ImageIcon icon = new ImageIcon(image.toString());
        if (icon.getIconWidth() > MAX_IMAGE_WIDTH) {
            int height = icon.getIconHeight() * MAX_IMAGE_WIDTH / icon.getIconWidth();
            icon = new ImageIcon(icon.getImage().getScaledInstance(MAX_IMAGE_WIDTH, height, Image.SCALE_SMOOTH));
        }
        return icon;
    }

    /** The window, shown; null (logged) when no window can be opened here. */
    static ProgressWindow open(String title, String heading, Path image) {
        ProgressWindow[] made = new ProgressWindow[1];
        try {
            SwingUtilities.invokeAndWait(new Runnable() {
                @Override
                public void run() {
                    made[0] = new ProgressWindow(title, heading, image);
                }
            });
            return made[0];
        } catch (Throwable e) {
            // A display that cannot be opened shows up here (AWTError, HeadlessException).
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            GuMain.say("WARNING - the progress window cannot be shown (" + StartProblem.firstLine(cause)
                    + "); progress goes to standard error");
            return null;
        }
    }

    /** Shows permille of the bar done (indeterminate when negative) and the text. */
    void show(int permille, String text) {
        SwingUtilities.invokeLater(new Runnable() {
            @Override
            public void run() {
                if (cancelRequested) {
                    return;
                }
                bar.setIndeterminate(permille < 0);
                if (permille >= 0) {
                    bar.setValue(permille);
                }
                detail.setText(text);
            }
        });
    }

    boolean cancelRequested() {
        return cancelRequested;
    }

    /** Closes the window and waits until it has gone. */
    void close() {
        try {
            SwingUtilities.invokeAndWait(new Runnable() {
                @Override
                public void run() {
                    frame.dispose();
                }
            });
        } catch (Exception e) {
            if (e instanceof InterruptedException) {
                Thread.currentThread().interrupt();
            }
            frame.dispose();
        }
    }
}
