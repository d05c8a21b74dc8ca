function report = edge_report(say, fit, outDir, prefix, listed, write)
% EDGE_REPORT  The named edges a demo prints and the network files it writes.
%
%   REPORT = EDGE_REPORT(SAY, FIT, OUTDIR, PREFIX, LISTED, WRITE) prints,
%   through SAY, the LISTED strongest edges of FIT (largest partial
%   correlation in any layer) with their names, status and partial
%   correlation per layer, and with WRITE true writes
%   OUTDIR/<PREFIX>_edges.csv and OUTDIR/<PREFIX>_network.graphml
%   (FUSED_EXPORT; with WRITE false, csv and graphml are ''). FIT carries the names (variableNames, layerNames).
%   REPORT has the fields edges (FUSED_EDGES, as a struct array), shown (the
%   rows printed, strongest first), csv and graphml (the files).
  E = fused_edges(fit, 'Output', 'struct');
  report = struct('edges', E, 'shown', E([]), 'csv', fullfile(outDir, [prefix '_edges.csv']), ...
                  'graphml', fullfile(outDir, [prefix '_network.graphml']));
  if ~isempty(E)
    strength = max(abs(vertcat(E.partialCorrelation)), [], 2);
    [~, order] = sort(-strength);           % stable: ties keep the pair order
    report.shown = E(order(1:min(listed, numel(E))));
  end
  if isempty(E)
    say('\nNamed edges: none, no pair is an edge in any layer (fused_edges)\n');
  else
    say('\nNamed edges: the %d strongest of %d (largest partial correlation in any layer),\n', ...
        numel(report.shown), numel(E));
    say('  with the partial correlation in each one (fused_edges):\n');
    pairs = arrayfun(@(e) [e.source ' - ' e.target], report.shown, 'UniformOutput', false);
    pairWidth = max(cellfun(@numel, [pairs(:); {'pair'}]));
    statusWidth = max(cellfun(@numel, [{report.shown.status}, {'status'}]));
    columns = cellfun(@(s) sprintf('%8s', s), fit.layerNames, 'UniformOutput', false);
    say('  %-*s  %-*s %s\n', pairWidth, 'pair', statusWidth, 'status', [columns{:}]);
    for r = 1:numel(report.shown)
      say('  %-*s  %-*s %s\n', pairWidth, pairs{r}, statusWidth, report.shown(r).status, ...
          sprintf('%8.3f', report.shown(r).partialCorrelation));
    end
    if any(strcmp({report.shown.status}, 'shared'))
      say(['  (shared: one value of Theta_ij in every layer, tied by the fusion; its partial correlation\n' ...
           '   -Theta_ij/sqrt(Theta_ii*Theta_jj) differs where the layers'' diagonals do)\n']);
    end
  end
  if ~write
    report.csv = '';
    report.graphml = '';
    return;
  end
  fused_export(fit, report.csv);
  fused_export(fit, report.graphml);
  say('  every edge: %s (CSV)\n              %s (GraphML, for Cytoscape or Gephi)\n', ...
      report.csv, report.graphml);
end
