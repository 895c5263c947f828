// A failure inside the Insights view (its code failing to load, a chart
// throwing) is shown in its place instead of taking the window down.
import { Component, type ReactNode } from 'react';

interface Props {
  fallback: (error: string) => ReactNode;
  children: ReactNode;
}

export class InsightsBoundary extends Component<Props, { error: string | null }> {
  override state = { error: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }

  override render() {
    return this.state.error !== null ? this.props.fallback(this.state.error) : this.props.children;
  }
}
