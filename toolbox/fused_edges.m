function E = fused_edges(fit, varargin)
% FUSED_EDGES  The edge list of a fit: one row per pair that is an edge in any layer.
%
%   E = FUSED_EDGES(FIT)
%   E = FUSED_EDGES(FIT, 'Output', 'struct')
%
%   FIT is a fit of FUSED_PRECISION (a path of FUSED_PRECISION_PATH gives
%   its chosen fit), or its Theta alone. A pair i < j is an edge in layer k
%   where Theta_k(i,j) is not zero. E has one row per pair that is an edge
%   in at least one layer, ordered by i, then j, with
%     source, target       the names of variables i and j (FIT.variableNames,
%                          from the option 'VariableNames'; 'V1', ... without)
%     i, j                 their numbers
%     value                1-by-K: Theta_k(i,j) in each layer (0 where the
%                          pair is no edge), on the scale of FIT.Theta
%     partialCorrelation   1-by-K: -Theta_k(i,j)/sqrt(Theta_k(i,i)*Theta_k(j,j))
%     layers               the number of layers in which it is an edge
%     status               'shared' (an edge in every layer with the same
%                          value: the fusion tied it), 'changes value' (in
%                          every layer, with values that differ), or the
%                          changes between consecutive layers, named by
%                          FIT.layerNames: 'appears at B2', 'vanishes at B3',
%                          'appears at B2; vanishes at B4'
%
%   E is a table where the host has tables (MATLAB; value and
%   partialCorrelation are then K-column variables), and an m-by-1 struct
%   array otherwise (Octave), one element per edge; 'Output', 'struct'
%   gives the struct array everywhere. For the whole list at once in Octave,
%   vertcat(E.value) is the m-by-K matrix of values and {E.source} the names.
%   FUSED_EXPORT writes the same rows to a CSV or GraphML file.
%
%   Errors (identifier fused_edges:<mnemonic>): badFit (not a fit),
%   badOption.
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(5, 90)).';     % a chain a-b-c-d-e
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5, 'Standardize', true, ...
%                           'VariableNames', {'a', 'b', 'c', 'd', 'e'});
%     E = fused_edges(fit);
%     E(1)                      % a-b, an edge in both layers
%
%   See also FUSED_EXPORT, FUSED_PARTIAL_CORRELATION, FUSED_PRECISION.
  fn = 'fused_edges';
  opts = parse_options(fn, struct('Output', 'auto'), varargin);
  if ~ischar(opts.Output) || ~any(strcmpi(opts.Output, {'auto', 'struct', 'table'}))
    error([fn ':badOption'], 'Output must be ''auto'', ''struct'' or ''table''; got %s.', describe(opts.Output));
  end
  hasTables = exist('table', 'builtin') == 5 || exist('table', 'file') == 2 || exist('table', 'class') == 8;
  if strcmpi(opts.Output, 'table') && ~hasTables
    error([fn ':badOption'], 'Output ''table'' needs a host with tables (MATLAB); use ''struct''.');
  end
  R = edge_rows(fn, fit);
  if strcmpi(opts.Output, 'table') || (strcmpi(opts.Output, 'auto') && hasTables)
    E = table(R.source, R.target, R.i, R.j, R.value, R.partialCorrelation, R.layers, R.status, ...
              'VariableNames', {'source', 'target', 'i', 'j', 'value', 'partialCorrelation', ...
                                'layers', 'status'});
    return;
  end
  m = numel(R.i);
  E = struct('source', R.source, 'target', R.target, 'i', num2cell(R.i), 'j', num2cell(R.j), ...
             'value', num2cell(R.value, 2), 'partialCorrelation', num2cell(R.partialCorrelation, 2), ...
             'layers', num2cell(R.layers), 'status', R.status);
  E = reshape(E, m, 1);
end
