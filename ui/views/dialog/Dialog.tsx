// A modal dialog: the page behind it is covered, Tab and Shift+Tab stay
// inside it, Esc closes it, and the focus goes back where it was on close.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import './dialog.css';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  // Shown under the body, right-aligned.
  actions?: ReactNode;
  className?: string;
  // What the dialog is, for automation.
  name: string;
  // A dialog on top of another one takes the keys first.
  role?: 'dialog' | 'alertdialog';
}

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
}

export function Dialog({ title, onClose, children, actions, className, name, role = 'dialog' }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = box.current;
    (element && (focusables(element)[0] ?? element))?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    // The window's shortcuts never act behind a dialog.
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      close.current();
      return;
    }
    if (event.key !== 'Tab' || !box.current) return;
    const items = focusables(box.current);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !box.current.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !box.current.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="dialog-overlay" onMouseDown={(e) => e.target === e.currentTarget && close.current()}>
      <div
        ref={box}
        className={`dialog${className ? ` ${className}` : ''}`}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-dialog={name}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="dialog-title">{title}</h2>
        <div className="dialog-body">{children}</div>
        {actions ? <div className="dialog-actions">{actions}</div> : null}
      </div>
    </div>
  );
}

export interface ConfirmProps {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  name: string;
}

// A question with two answers; the safe one has the focus first.
export function ConfirmDialog(p: ConfirmProps) {
  return (
    <Dialog
      title={p.title}
      onClose={p.onCancel}
      name={p.name}
      role="alertdialog"
      className="confirm-dialog"
      actions={
        <>
          <button type="button" className="btn" data-action="cancel" onClick={p.onCancel}>
            {p.cancelLabel}
          </button>
          <button type="button" className="btn danger" data-action="confirm" onClick={p.onConfirm}>
            {p.confirmLabel}
          </button>
        </>
      }
    >
      {p.body}
    </Dialog>
  );
}
